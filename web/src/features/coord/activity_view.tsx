// The activity log: what the panes asked of each other and how it went,
// newest first, from the records the backend reports as "coord-activity".

import { LOCALE_TAGS, type Locale } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import type { ActivityEntry } from '../../store/types';
import { coordText } from './coord_texts';
import './coord.css';

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** Who asked: the gateway by its own name, a pane by its name, or a note that it has gone. */
export function activityWho(locale: Locale, entry: ActivityEntry): string {
  if (entry.gateway === true) return coordText(locale, 'gateway.name');
  return text(entry.fromName) || coordText(locale, 'activity.unknownPane');
}

function ActivityItem({ entry, locale }: { entry: ActivityEntry; locale: Locale }) {
  const failed = entry.ok === false;
  const at = typeof entry.at === 'number' ? entry.at : 0;
  const target = text(entry.target);
  const body = text(entry.text);
  const error = text(entry.error);
  return (
    <li className={failed ? 'activity-item failed' : 'activity-item'}>
      <div className="activity-head">
        <span className="activity-time">{new Date(at).toLocaleTimeString(LOCALE_TAGS[locale])}</span>{' '}
        <b className="activity-op">{text(entry.op)}</b>{' '}
        <span className="activity-who">{activityWho(locale, entry)}</span>
        {target && <span className="activity-target">{` → ${target}`}</span>}
      </div>
      {body && <div className="activity-text">{body}</div>}
      {failed && error && <div className="activity-error">{error}</div>}
    </li>
  );
}

export function ActivityView() {
  const locale = useStore((s) => s.locale);
  const log = useStore((s) => s.coordLog);
  const clear = useStore((s) => s.clearActivity);
  if (log.length === 0) return <div className="activity-empty">{coordText(locale, 'activity.empty')}</div>;
  const newestFirst = log.map((entry, i) => ({ entry, key: `${String(entry.at)}-${i}` })).reverse();
  return (
    <div className="activity-view">
      <div className="activity-bar">
        <span>{coordText(locale, 'activity.count', { n: log.length })}</span>
        <button type="button" className="activity-clear" onClick={clear}>
          {coordText(locale, 'activity.clear')}
        </button>
      </div>
      <ul className="activity-list">
        {newestFirst.map(({ entry, key }) => (
          <ActivityItem key={key} entry={entry} locale={locale} />
        ))}
      </ul>
    </div>
  );
}
