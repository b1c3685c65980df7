// The release-notes dialog and the banner after an update. Their texts are
// Korean for a Korean window and English for every other.

import { useEffect, useState } from 'react';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { hiddenCount, parseReleaseList, shownCount, type ReleaseEntry } from './release_notes';
import { asSeen } from '../../ui/shown_text';
import './updates.css';

const TEXTS = {
  ko: {
    title: '변경 내역',
    close: '닫기',
    failed: '변경 내역을 불러오지 못했습니다.',
    loading: '불러오는 중…',
    empty: '내역이 없습니다.',
    older: (n: number) => `이전 내역 더 보기 (${n}개 남음)`,
    expand: '눌러서 펼치기',
    updated: (v: string) => `업데이트 완료 — v${v}`,
    whatsNew: '변경 내역',
    dismiss: '닫기',
  },
  en: {
    title: 'Release notes',
    close: 'Close',
    failed: "Couldn't load release notes.",
    loading: 'Loading…',
    empty: 'No entries.',
    older: (n: number) => `Show older (${n} more)`,
    expand: 'Click to expand',
    updated: (v: string) => `Updated to v${v}`,
    whatsNew: "What's new",
    dismiss: 'Dismiss',
  },
};

const textsFor = (locale: string) => (locale === 'ko' ? TEXTS.ko : TEXTS.en);

type Loaded = 'loading' | 'failed' | ReleaseEntry[];

export function ChangelogDialog(props: {
  locale: string;
  fetchList: () => Promise<string>;
  onClose: () => void;
}) {
  const t = textsFor(props.locale);
  const [list, setList] = useState<Loaded>('loading');
  const [clicks, setClicks] = useState(0);
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(new Set());
  const { fetchList } = props;
  useEffect(() => {
    let live = true;
    fetchList().then(
      (text) => {
        let parsed: Loaded;
        try {
          parsed = parseReleaseList(text);
        } catch {
          parsed = 'failed';
        }
        if (live) setList(parsed);
      },
      () => live && setList('failed'),
    );
    return () => {
      live = false;
    };
  }, [fetchList]);

  let body;
  if (list === 'loading') body = <p className="changelog-note">{t.loading}</p>;
  else if (list === 'failed') body = <p className="changelog-note warn">{t.failed}</p>;
  else if (list.length === 0) body = <p className="changelog-note">{t.empty}</p>;
  else {
    const hidden = hiddenCount(list.length, clicks);
    body = (
      <>
        <ol className="changelog-list">
          {list.slice(0, shownCount(list.length, clicks)).map((r, i) => {
            const cut = i > 0 && !expanded.has(i);
            return (
              <li key={i} className="changelog-release">
                <span className="changelog-version">v{r.version}</span>
                <div
                  className={cut ? 'changelog-text cut' : 'changelog-text'}
                  title={cut ? t.expand : undefined}
                  onClick={() => cut && setExpanded(new Set(expanded).add(i))}
                >
                  {r.changelog}
                </div>
              </li>
            );
          })}
        </ol>
        {hidden > 0 && (
          <button type="button" className="btn changelog-older" onClick={() => setClicks(clicks + 1)}>
            {t.older(hidden)}
          </button>
        )}
      </>
    );
  }
  return (
    <ModalBackdrop onClose={props.onClose}>
      <div className="changelog-card" aria-label={asSeen(t.title, true)}>
        <div className="modal-head">
          <h3>{asSeen(t.title)}</h3>
        </div>
        <div className="changelog-body">{body}</div>
        <div className="confirm-actions">
          <button type="button" className="btn" onClick={props.onClose}>
            {t.close}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}

const fetchChangelog = () => backendApi.fetchChangelog();

export function ChangelogModal() {
  const open = useStore((s) => s.changelogOpen);
  const locale = useStore((s) => s.locale);
  if (!open) return null;
  return (
    <ChangelogDialog
      locale={locale}
      fetchList={fetchChangelog}
      onClose={() => useStore.getState().toggleChangelog(false)}
    />
  );
}

export function UpdatedBanner() {
  const version = useStore((s) => s.justUpdatedTo);
  const locale = useStore((s) => s.locale);
  if (!version) return null;
  const t = textsFor(locale);
  const clear = () => useStore.getState().setJustUpdated(null);
  return (
    <div className="updated-banner" role="status">
      <span>{t.updated(version)}</span>
      <button
        type="button"
        className="btn"
        onClick={() => {
          clear();
          useStore.getState().toggleChangelog(true);
        }}
      >
        {t.whatsNew}
      </button>
      <button type="button" className="icon-btn" aria-label={t.dismiss} title={t.dismiss} onClick={clear}>
        ×
      </button>
    </div>
  );
}
