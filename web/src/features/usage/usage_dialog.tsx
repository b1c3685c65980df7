// The usage window: a period's tokens and estimated dollars on this PC and
// on every connected server, by agent, model, day, folder or computer, with
// a day chart and a CSV export.

import { backendApi } from '../../ipc/backend_api';
import { saveDialog } from '../../ipc/shell_dialogs';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import {
  CHART_HEIGHT,
  COLUMN_GAP,
  COLUMN_WIDTH,
  chartColumns,
  chartLabels,
  clockTime,
  csvFileName,
  effectiveGrouping,
  formatCost,
  formatTokens,
  forecastMessage,
  groupLabel,
  groupRows,
  groupTooltip,
  offeredGroupings,
  planBar,
  planTitle,
  rowTokens,
  usageCsv,
  type AgentPlanReading,
  type GroupBy,
  type Period,
  type PlanWindow,
  type UsageRow,
} from './usage_model';
import {
  closeUsageWindow,
  forecastFor,
  runUsageLoad,
  setUsageBy,
  setUsagePeriod,
  useUsage,
} from './usage_store';
import { pageUsageDeps } from './usage_open';
import './usage.css';

const PERIODS: Period[] = ['today', '7d', '30d', 'month'];
const PERIOD_KEYS: Record<Period, string> = {
  today: 'usage.periodToday',
  '7d': 'usage.period7d',
  '30d': 'usage.period30d',
  month: 'usage.periodMonth',
};
const GROUPING_KEYS: Record<GroupBy, string> = {
  agent: 'usage.byAgent',
  model: 'usage.byModel',
  day: 'usage.byDay',
  project: 'usage.byFolder',
  host: 'usage.byComputer',
};

function DayChart({ rows, days }: { rows: readonly UsageRow[]; days: readonly string[] }) {
  const t = useTranslate();
  const columns = chartColumns(rows, days);
  const width = Math.max(COLUMN_WIDTH, columns.length * (COLUMN_WIDTH + COLUMN_GAP) - COLUMN_GAP);
  const labels = chartLabels(days);
  return (
    <div className="usage-chart">
      <svg viewBox={`0 0 ${width} ${CHART_HEIGHT}`} width={width * 2} height={CHART_HEIGHT * 2}>
        {columns.map((c) => (
          <g key={c.day} data-day={c.day}>
            <title>{`${c.day} · ${formatCost(c.costUsd, t('usage.costTooLarge'))}`}</title>
            {c.segments.map((s) => (
              <rect
                key={s.agent}
                className={`usage-seg usage-seg-${s.agent}`}
                data-agent={s.agent}
                x={c.x}
                y={s.y}
                width={COLUMN_WIDTH}
                height={s.height}
              />
            ))}
          </g>
        ))}
      </svg>
      <div className="usage-chart-labels">
        {labels.map((l) => (
          <span key={l.index}>{l.text}</span>
        ))}
      </div>
    </div>
  );
}

function PlanBarRow({ label, window: w }: { label: string; window: PlanWindow }) {
  const t = useTranslate();
  const bar = planBar(w);
  return (
    <div className="usage-plan-row" data-testid="usage-plan-bar">
      <span className="usage-plan-label">{label}</span>
      <span className="usage-plan-track">
        <span className={`usage-plan-fill ${bar.heat}`.trim()} style={{ width: `${bar.width}%` }} />
      </span>
      <span className="usage-plan-pct">{bar.pct}%</span>
      {w.resetsAtMs !== null && (
        <span className="usage-plan-reset">{t('usage.resets', { time: clockTime(w.resetsAtMs) })}</span>
      )}
    </div>
  );
}

function ForecastLine({ agent }: { agent: string }) {
  const t = useTranslate();
  const now = Date.now();
  const f = forecastFor(agent, now);
  if (!f) return null;
  const m = forecastMessage(f, now);
  const text = m.key === 'usage.limitAround' ? t(m.key, { time: clockTime(m.etaMs) }) : t(m.key);
  return (
    <div className="prompt-hint usage-forecast">
      {text} · {t(f.source === 'official' ? 'usage.sourceOfficial' : 'usage.sourceEstimate')}
    </div>
  );
}

/** Each plan's five-hour and weekly bars, with the five-hour forecast between them. */
function PlanSection({ plans }: { plans: readonly AgentPlanReading[] }) {
  const t = useTranslate();
  const shown = plans.filter((p) => p.session || p.weekly);
  if (shown.length === 0) return null;
  return (
    <div className="usage-plans">
      {shown.map((p) => (
        <div key={p.agent} className="usage-plan" data-agent={p.agent}>
          <div className="usage-plan-title">{planTitle(p)}</div>
          {p.session && <PlanBarRow label={t('usage.planSession')} window={p.session} />}
          <ForecastLine agent={p.agent} />
          {p.weekly && <PlanBarRow label={t('usage.planWeekly')} window={p.weekly} />}
        </div>
      ))}
    </div>
  );
}

function TabRow<T extends string>(props: {
  items: readonly T[];
  current: T;
  label: (item: T) => string;
  pick: (item: T) => void;
}) {
  return (
    <div className="usage-tabs" role="tablist">
      {props.items.map((item) => (
        <button
          key={item}
          type="button"
          role="tab"
          aria-selected={item === props.current}
          className={item === props.current ? 'active' : ''}
          onClick={() => props.pick(item)}
        >
          {props.label(item)}
        </button>
      ))}
    </div>
  );
}

async function saveCsv(rows: readonly UsageRow[], t: ReturnType<typeof useTranslate>) {
  const range = useUsage.getState().range;
  if (!range || rows.length === 0) return;
  const path = await saveDialog({
    title: t('usage.title'),
    defaultPath: csvFileName(range),
    filters: [{ name: 'CSV', extensions: ['csv'] }],
  });
  if (!path) return;
  try {
    await backendApi.saveTextFile(path, usageCsv(rows));
    useStore.getState().showToast(t('usage.saved', { path }), 4000, 'success');
  } catch (err) {
    useStore.getState().showToast(err instanceof Error ? err.message : String(err), 6000, 'warn');
  }
}

export function UsageDialog() {
  const t = useTranslate();
  const { open, period, by, loading, range, report, pending, failed, plans } = useUsage();
  if (!open) return null;
  const rows = report?.rows ?? [];
  const grouping = effectiveGrouping(by, rows);
  const groups = groupRows(rows, grouping);
  const top = Math.max(0, ...groups.map((g) => g.costUsd));
  const sources = new Set(rows.map((r) => r.host));
  const total = rows.reduce(
    (a, r) => ({
      cost: a.cost + r.costUsd,
      tokens: a.tokens + rowTokens(r),
      messages: a.messages + r.messages,
    }),
    { cost: 0, tokens: 0, messages: 0 },
  );
  const label = (key: string) => {
    if (key === '') return t('usage.folderUnknown');
    if (grouping === 'host' && key === 'local') return t('usage.local');
    return groupLabel(key, grouping);
  };
  return (
    <ModalBackdrop onClose={closeUsageWindow}>
      <div className="confirm-card prompt-wide usage-dialog" data-testid="usage-dialog">
        <div className="project-tabs-head">
          <span className="confirm-msg">{t('usage.title')}</span>
          <TabRow
            items={PERIODS}
            current={period}
            label={(p) => t(PERIOD_KEYS[p])}
            pick={(p) => void setUsagePeriod(pageUsageDeps, p)}
          />
          <button
            type="button"
            className="icon-btn"
            title={t('usage.refresh')}
            onClick={() => void runUsageLoad(pageUsageDeps)}
          >
            ⟳
          </button>
        </div>
        <PlanSection plans={plans} />
        <div className="usage-summary">
          <div>
            <span>{t('usage.cost')}</span>
            <strong>{report ? formatCost(total.cost, t('usage.costTooLarge')) : '—'}</strong>
          </div>
          <div>
            <span>{t('usage.tokens')}</span>
            <strong>{report ? formatTokens(total.tokens) : '—'}</strong>
          </div>
          <div>
            <span>{t('usage.requests')}</span>
            <strong>{report ? total.messages.toLocaleString() : '—'}</strong>
          </div>
        </div>
        <div className="prompt-hint">{t('usage.costNote')}</div>
        {range && range.days.length > 1 && rows.length > 0 && <DayChart rows={rows} days={range.days} />}
        <TabRow
          items={offeredGroupings(rows)}
          current={grouping}
          label={(g) => t(GROUPING_KEYS[g])}
          pick={setUsageBy}
        />
        {!report && <div className="prompt-hint">{t('usage.reading')}</div>}
        {report && rows.length === 0 && pending.length === 0 && (
          <div className="prompt-hint">{t('usage.nothing')}</div>
        )}
        {rows.length > 0 && (
          <table className="usage-table">
            <tbody>
              {groups.map((g) => (
                <tr key={g.key} title={groupTooltip(g.key)}>
                  <td>{label(g.key)}</td>
                  <td className="usage-bar-cell">
                    <span
                      className="usage-bar"
                      style={{ width: `${top > 0 ? Math.max(0.5, (g.costUsd / top) * 100) : 0.5}%` }}
                    />
                  </td>
                  <td>{formatCost(g.costUsd, t('usage.costTooLarge'))}</td>
                  <td>{formatTokens(g.tokens)}</td>
                  <td>{g.messages.toLocaleString()}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
        {pending.length > 0 && (
          <div className="prompt-hint">{t('usage.pending', { names: pending.join(', ') })}</div>
        )}
        {failed.length > 0 && (
          <div className="prompt-hint">{t('usage.failed', { names: failed.join(', ') })}</div>
        )}
        {sources.size > 1 && <div className="prompt-hint">{t('usage.serversNote')}</div>}
        <div className="confirm-actions">
          <button type="button" disabled={rows.length === 0 || loading} onClick={() => void saveCsv(rows, t)}>
            {t('usage.saveCsv')}
          </button>
          <button type="button" onClick={closeUsageWindow}>
            {t('common.close')}
          </button>
        </div>
      </div>
    </ModalBackdrop>
  );
}
