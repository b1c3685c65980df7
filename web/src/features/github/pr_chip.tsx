// The pull-request chip after a tab's title: number, state, CI and review
// signs; a click opens its menu.

import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { ci_summary, type PullRequest } from './gh_model';
import { useGithub } from './github_store';

const STATE_SIGN = { open: '●', draft: '◌', merged: '⬢', closed: '✕' } as const;
const CI_SIGN = { pass: '✓', fail: '✗', pending: '⏳', none: '' } as const;

export function chip_lines(pr: PullRequest, t: (key: string) => string): string[] {
  const ci = ci_summary(pr);
  const review = pr.reviewRequested
    ? t('gh.reviewRequested')
    : pr.review === 'CHANGES_REQUESTED'
      ? t('gh.changesRequested')
      : pr.review === 'APPROVED'
        ? t('gh.approved')
        : '';
  return [
    `#${pr.number} ${pr.title}`,
    t(`gh.state.${pr.state}`),
    ci === 'none' ? '' : t(`gh.ci.${ci}`),
    review,
  ].filter((l) => l !== '');
}

export function PrChip({ tabId }: { tabId: string }) {
  const t = useTranslate();
  const on = useStore((s) => s.settings?.githubPrChip !== false);
  const pr = useGithub((s) => s.byTab[tabId]?.pr ?? null);
  if (!on || !pr) return null;
  const label = chip_lines(pr, t).join('\n');
  const ci = ci_summary(pr);
  return (
    <button
      type="button"
      className={`pr-chip ${pr.state} ci-${ci}`}
      title={label}
      aria-label={label}
      onPointerDown={(e) => e.stopPropagation()}
      onClick={(e) => {
        e.stopPropagation();
        const r = e.currentTarget.getBoundingClientRect();
        useGithub.setState({ menu: { tabId, x: r.left, y: r.bottom + 4 } });
      }}
    >
      #{pr.number} {STATE_SIGN[pr.state]}
      {CI_SIGN[ci] && ` ${CI_SIGN[ci]}`}
      {(pr.reviewRequested || pr.review === 'CHANGES_REQUESTED') && ' 👀'}
    </button>
  );
}
