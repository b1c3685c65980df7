// The card that greets the person after hours away: what waits for them,
// what got stuck, what finished, and how much of the plans is used.

import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { agentLabel, type AgentPlanReading } from '../usage/usage_model';
import { briefingEmpty, type Briefing, type BriefingEntry } from './briefing';
import { useLimits } from './limit_alerts';
import { closeBriefing, pageDayTime, resumeCardShowing, sumUpBriefing } from './limits_page';
import { asSeen } from '../../ui/shown_text';
import './limits.css';
import { useFocusReturn } from '../../ui/focus_return';

type Translate = ReturnType<typeof useTranslate>;

/** The row's second line: why it is in trouble, and the agent's last line. */
function entryNote(e: BriefingEntry, t: Translate): string {
  const reason =
    e.reason === 'missing'
      ? t('brief.notInstalled', { cmd: e.cmd ?? '' })
      : e.reason
        ? t(`brief.reason.${e.reason}`)
        : '';
  return [reason, e.line ?? ''].filter(Boolean).join(' · ');
}

function openPane(e: BriefingEntry) {
  const s = useStore.getState();
  s.setActivePane(e.tabId, e.paneId);
  s.markAttnRead([e.paneId]);
}

function Section(props: { title: string; kind: string; entries: BriefingEntry[]; t: Translate }) {
  if (props.entries.length === 0) return null;
  return (
    <section className={`brief-section brief-${props.kind}`}>
      <div className="brief-section-head">
        {asSeen(props.title)} <span className="brief-count">{props.entries.length}</span>
      </div>
      {props.entries.map((e) => {
        const note = entryNote(e, props.t);
        return (
          <button key={e.paneId} type="button" className="brief-row" onClick={() => openPane(e)}>
            <span className="brief-row-title">{asSeen(e.title)}</span>
            {note && <span className="brief-row-note">{note}</span>}
          </button>
        );
      })}
    </section>
  );
}

const percentOr = (w: AgentPlanReading['session']) => (w ? `${Math.round(w.usedPercent)}%` : '—');

function PlanLine({ plan, t }: { plan: AgentPlanReading; t: Translate }) {
  const resets = plan.session?.resetsAtMs ?? plan.weekly?.resetsAtMs ?? null;
  return (
    <div className="brief-plan">
      {t('brief.plan', {
        agent: agentLabel(plan.agent),
        s: percentOr(plan.session),
        w: percentOr(plan.weekly),
      })}
      {resets !== null && (
        <span className="brief-plan-resets">{t('brief.resets', { time: pageDayTime(resets) })}</span>
      )}
    </div>
  );
}

export function BriefingCardView({ briefing }: { briefing: Briefing }) {
  const t = useTranslate();
  useFocusReturn(true);
  const sumUp = sumUpBriefing();
  const head =
    briefing.since !== null
      ? `${t('brief.title')} · ${t('brief.since', { time: pageDayTime(briefing.since) })}`
      : t('brief.title');
  return (
    <div className="brief-card" role="dialog" aria-label={t('brief.title')}>
      <div className="brief-card-head">{head}</div>
      <Section title={t('brief.waiting')} kind="waiting" entries={briefing.waiting} t={t} />
      <Section title={t('brief.trouble')} kind="trouble" entries={briefing.trouble} t={t} />
      <Section title={t('brief.finished')} kind="finished" entries={briefing.finished} t={t} />
      {briefing.plans.length > 0 && (
        <section className="brief-section brief-usage">
          <div className="brief-section-head">{t('brief.usage')}</div>
          {briefing.plans.map((p) => (
            <PlanLine key={p.agent} plan={p} t={t} />
          ))}
        </section>
      )}
      {briefingEmpty(briefing) && <div className="brief-quiet">{t('brief.quiet')}</div>}
      <div className="brief-actions">
        {sumUp && (
          <button type="button" className="btn" onClick={sumUp}>
            {`✦ ${t('brief.sumUp')}`}
          </button>
        )}
        <button type="button" className="btn" onClick={closeBriefing}>
          {t('common.close')}
        </button>
      </div>
    </div>
  );
}

export function BriefingCard() {
  const briefing = useLimits((s) => s.briefing);
  const waiting = useStore(resumeCardShowing);
  return briefing && !waiting ? <BriefingCardView briefing={briefing} /> : null;
}
