import { useEffect, useRef, useState } from 'react';
import type { Server, Snippet } from '../../api/records';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { activePaneSnippets, runSnippetInPane } from '../snippets/snippet_run';
import {
  formatRunTime,
  mergeSchedule,
  minuteFrom,
  nextRunTime,
  toggleDay,
  type SnippetSchedule,
} from '../snippets/schedule';
import {
  SNIPPET_TEMPLATES,
  TEMPLATE_CATEGORIES,
  snippetFromTemplate,
  templateBody,
} from '../snippets/templates';
import { Check, Heading, Hint, Select, SwitchRow, type Choice } from './controls';
import { duplicateEntry, followStore, moveEntry, newSnippet, snippetsToSave } from './field_rules';
import { toast } from './panel_toasts';
import { asSeen } from '../../ui/shown_text';

type T = (key: string, params?: Record<string, string | number>) => string;

const isLocalServer = (s: Server) => s.kind === 'local';

/** The host choices: any, any local, then the saved local servers and the SSH servers. */
function hostChoices(
  servers: readonly Server[],
  first: Choice[],
): Array<Choice | { group: string; choices: Choice[] }> {
  const local = servers.filter(isLocalServer).map((s) => ({
    value: s.id,
    label: s.name || (typeof s.path === 'string' ? s.path : '') || s.id,
    literal: true,
  }));
  const ssh = servers
    .filter((s) => !isLocalServer(s))
    .map((s) => ({ value: s.id, label: s.name || s.host, literal: true }));
  const out: Array<Choice | { group: string; choices: Choice[] }> = [...first];
  if (local.length) out.push({ group: 'sessions.local', choices: local });
  if (ssh.length) out.push({ group: 'SSH', choices: ssh });
  return out;
}

function GroupedSelect({
  value,
  items,
  onChange,
  dataKey,
}: {
  value: string;
  items: Array<Choice | { group: string; choices: Choice[] }>;
  onChange: (v: string) => void;
  dataKey: string;
}) {
  const t = useTranslate();
  const option = (c: Choice) => (
    <option key={c.value} value={c.value}>
      {c.literal ? c.label : t(c.label)}
    </option>
  );
  return (
    <select
      className="set-select"
      data-key={dataKey}
      value={value}
      onChange={(e) => onChange(e.target.value)}
    >
      {items.map((item) =>
        'group' in item ? (
          <optgroup key={item.group} label={item.group === 'SSH' ? 'SSH' : t(item.group)}>
            {item.choices.map(option)}
          </optgroup>
        ) : (
          option(item)
        ),
      )}
    </select>
  );
}

/** Runs an entry in the active pane as written; answers whether it was sent. */
/** Runs the snippet as the editor shows it in the active pane; false when that pane takes no input. */
async function runInActivePane(snippet: Snippet): Promise<boolean> {
  const { pane } = activePaneSnippets();
  return pane ? runSnippetInPane(pane, snippet) : false;
}

function nextRunText(schedule: unknown, locale: string): string | null {
  const next = nextRunTime(schedule, new Date());
  return next ? formatRunTime(next, locale) : null;
}

function ScheduleEditor({
  snippet,
  onChange,
  servers,
}: {
  snippet: Snippet;
  onChange: (schedule: SnippetSchedule) => void;
  servers: readonly Server[];
}) {
  const t = useTranslate();
  const locale = useStore((s) => s.locale);
  const sched = mergeSchedule(snippet.schedule);
  const edit = (patch: Partial<SnippetSchedule>) => onChange(mergeSchedule(snippet.schedule, patch));
  const next = sched.enabled ? nextRunText(sched, locale) : null;
  const days = t('sched.dayShort').split(',');
  return (
    <div className="sched-editor">
      <div className="set-row">
        <Check
          dataKey="sched.enabled"
          label={t('sched.enable')}
          checked={sched.enabled}
          disabled={!sched.host}
          title={!sched.host ? t('sched.needTarget') : undefined}
          onChange={(on) => edit({ enabled: on })}
        />
        {next && <span className="sched-chip">{t('sched.next', { t: next })}</span>}
      </div>
      <div className="set-row">
        <span className="set-label">{t('sched.freqLabel')}</span>
        <Select
          dataKey="sched.freq"
          value={sched.freq}
          choices={['hourly', 'daily', 'weekly'].map((f) => ({ value: f, label: `sched.${f}` }))}
          onChange={(v) => edit({ freq: v as SnippetSchedule['freq'] })}
        />
        {sched.freq === 'hourly' ? (
          <label className="sched-field">
            {t('sched.minuteLabel')}
            <input
              type="number"
              data-key="sched.minute"
              min={0}
              max={59}
              value={Number.isInteger(sched.minute) ? sched.minute : 0}
              onChange={(e) => edit({ minute: minuteFrom(e.target.value) })}
            />
          </label>
        ) : (
          <label className="sched-field">
            {t('sched.timeLabel')}
            <input
              type="time"
              data-key="sched.time"
              value={typeof sched.time === 'string' ? sched.time : '09:00'}
              onChange={(e) => edit({ time: e.target.value })}
            />
          </label>
        )}
      </div>
      <div className="set-row">
        <span className="set-label">{t('sched.grace')}</span>
        <Select
          dataKey="sched.grace"
          value={String(sched.graceMin)}
          choices={[30, 180, 1440].map((g) => ({ value: String(g), label: `sched.g${g}` }))}
          onChange={(v) => edit({ graceMin: Number(v) })}
        />
      </div>
      {sched.freq === 'weekly' && (
        <div className="sched-days">
          {days.map((label, day) => (
            <button
              key={day}
              type="button"
              data-day={day}
              className={sched.days.includes(day) ? 'btn active' : 'btn'}
              onClick={() => edit({ days: toggleDay(sched.days, day) })}
            >
              {label}
            </button>
          ))}
        </div>
      )}
      <div className="set-row">
        <span className="set-label">{t('sched.target')}</span>
        <GroupedSelect
          dataKey="sched.host"
          value={sched.host}
          items={hostChoices(servers, [
            { value: '', label: 'sched.targetPick' },
            { value: 'local', label: 'sessions.local' },
          ])}
          onChange={(v) => edit({ host: v })}
        />
      </div>
      <div className="set-row">
        <span className="set-label">{t('sched.cwdLabel')}</span>
        <input
          className="set-text"
          data-key="sched.cwd"
          placeholder="~/project"
          value={typeof sched.cwd === 'string' ? sched.cwd : ''}
          onChange={(e) => edit({ cwd: e.target.value })}
        />
      </div>
      <Hint text={t('sched.hint')} />
    </div>
  );
}

const VARS = /(\{\{[^}]*\}\})/;

function VarsHint({ text }: { text: string }) {
  return (
    <p className="set-hint vars">
      {text
        .split(VARS)
        .map((part, i) => (VARS.test(part) ? <code key={i}>{part}</code> : <span key={i}>{part}</span>))}
    </p>
  );
}

const KINDS: Choice[] = [
  { value: 'term', label: 'snippet.kindTerm' },
  { value: 'agent', label: 'snippet.kindAgent' },
  { value: 'codex', label: 'snippet.kindCodex' },
  { value: 'gemini', label: 'snippet.kindGemini' },
  { value: 'opencode', label: 'snippet.kindOpenCode' },
];

export function SnippetsSection() {
  const t: T = useTranslate();
  const stored = useStore((s) => s.snippets);
  const servers = useStore((s) => s.servers);
  const locale = useStore((s) => s.locale);
  const addRequest = useStore((s) => s.settingsSnippetAdd);
  const [list, setList] = useState<Snippet[]>(() => [...stored]);
  const [dirty, setDirty] = useState(false);
  const [scheduleOpen, setScheduleOpen] = useState<number | null>(null);
  const [gallery, setGallery] = useState(false);
  const [fresh, setFresh] = useState<number | null>(null);
  const [saving, setSaving] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  // Saving swaps in the reloaded list itself, so the store's change that
  // the reload makes must not be merged in as well.
  const adopting = useRef(false);

  useEffect(() => {
    if (adopting.current) return;
    setList((working) => followStore(working, dirty, stored));
    // Only a change of the store's list is followed here.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [stored]);

  const edit = (next: Snippet[]) => {
    setList(next);
    setDirty(true);
  };
  const change = (index: number, patch: Partial<Snippet>) =>
    edit(list.map((s, i) => (i === index ? { ...s, ...patch } : s)));

  useEffect(() => {
    if (!addRequest) return;
    const fields = typeof addRequest === 'object' ? (addRequest as Partial<Snippet>) : undefined;
    setList((working) => {
      const next = [...working, newSnippet(fields)];
      setFresh(next.length - 1);
      return next;
    });
    setDirty(true);
    useStore.setState({ settingsSnippetAdd: false });
    const timer = setTimeout(() => {
      const rows = listRef.current?.querySelectorAll<HTMLElement>('.snippet-row');
      const last = rows?.[rows.length - 1];
      last?.scrollIntoView({ block: 'center' });
      last?.querySelector<HTMLInputElement>('input.snippet-name')?.focus();
    }, 60);
    return () => clearTimeout(timer);
  }, [addRequest]);

  const save = async () => {
    setSaving(true);
    adopting.current = true;
    try {
      const answer = await useStore.getState().saveSnippets(snippetsToSave(list));
      if (answer.saved) {
        setList([...useStore.getState().snippets]);
        setDirty(false);
        setScheduleOpen(null);
        toast(t('snippet.listSaved'), 4000, 'success');
      } else {
        // The copy stays as edited, unsaved, beside whatever the file holds.
        setList((working) => followStore(working, true, useStore.getState().snippets));
        toast(t('snippet.saveFailed', { error: answer.error }), 6000, 'warn');
      }
    } finally {
      adopting.current = false;
      setSaving(false);
    }
  };

  const addTemplate = (index: number) => {
    const tpl = SNIPPET_TEMPLATES[index];
    const next = [...list, snippetFromTemplate(tpl, t)];
    edit(next);
    setGallery(false);
    if (tpl.schedule) setScheduleOpen(next.length - 1);
  };

  const galleryButton = (
    <button type="button" className="btn" data-gallery onClick={() => setGallery((g) => !g)}>
      {`▤ ${t('tpl.gallery')} ${gallery ? '▴' : '▾'}`}
    </button>
  );

  return (
    <>
      <Heading text={t('settings.snippets')} />
      <Hint text={t('snippet.hint')} />
      <div className="snippet-guides">
        {[
          ['❯', 'snippet.kindTerm', 'snippet.introTerm'],
          ['✦', 'snippet.guidePrompt', 'snippet.introAgent'],
          ['◎', 'snippet.guideScope', 'snippet.introScope'],
          ['⏰', 'sched.guideTitle', 'sched.guideBody'],
        ].map(([glyph, title, body]) => (
          <div className="snippet-guide" key={title}>
            <b>
              {glyph} {t(title)}
            </b>
            <p>{t(body)}</p>
          </div>
        ))}
      </div>
      <div className="snippet-list" ref={listRef}>
        {list.map((snippet, i) => {
          const kind = typeof snippet.kind === 'string' && snippet.kind ? snippet.kind : 'term';
          const sched = snippet.schedule ? mergeSchedule(snippet.schedule) : null;
          const next = sched?.enabled && scheduleOpen !== i ? nextRunText(sched, locale) : null;
          return (
            <div
              className={fresh === i ? 'snippet-row fresh' : 'snippet-row'}
              key={snippet.id || `new-${i}`}
              onPointerDown={() => fresh === i && setFresh(null)}
              onInput={() => fresh === i && setFresh(null)}
            >
              <div className="snippet-head">
                <span className="snippet-glyph">{kind !== 'term' ? '✦' : '❯'}</span>
                <input
                  className="set-text snippet-name"
                  placeholder={t('snippet.name')}
                  value={snippet.name}
                  onChange={(e) => change(i, { name: e.target.value })}
                />
                <button
                  type="button"
                  className="btn"
                  title={t('snippet.run')}
                  onClick={() =>
                    void runInActivePane(snippet).then((ran) =>
                      ran
                        ? toast(t('snippet.ran'), 2000, 'success')
                        : toast(t('snippet.noSession'), 3500, 'warn'),
                    )
                  }
                >
                  ▶
                </button>
                <button
                  type="button"
                  className={sched?.enabled ? 'btn active' : 'btn'}
                  data-schedule-button
                  title={t('sched.button')}
                  onClick={() => setScheduleOpen(scheduleOpen === i ? null : i)}
                >
                  ⏰
                </button>
                <button
                  type="button"
                  className="btn"
                  data-duplicate-button
                  title={t('snippet.duplicate')}
                  onClick={() => edit(duplicateEntry(list, i))}
                >
                  ⧉
                </button>
                <button
                  type="button"
                  className="btn"
                  title={t('snippet.moveUp')}
                  disabled={i === 0}
                  onClick={() => edit(moveEntry(list, i, -1))}
                >
                  ↑
                </button>
                <button
                  type="button"
                  className="btn"
                  title={t('snippet.moveDown')}
                  disabled={i === list.length - 1}
                  onClick={() => edit(moveEntry(list, i, 1))}
                >
                  ↓
                </button>
                <button
                  type="button"
                  className="btn"
                  title={t('common.delete')}
                  onClick={() => {
                    edit(list.filter((_, j) => j !== i));
                    if (scheduleOpen === i) setScheduleOpen(null);
                  }}
                >
                  ×
                </button>
              </div>
              <textarea
                className="set-text snippet-body"
                rows={2}
                placeholder={t('snippet.body')}
                value={snippet.body}
                onChange={(e) => change(i, { body: e.target.value })}
              />
              <VarsHint text={t('snippet.varsHint')} />
              <div className="snippet-fields">
                <label>
                  {t('snippet.fieldKind')}
                  <Select
                    dataKey="kind"
                    value={kind}
                    choices={KINDS}
                    onChange={(v) => change(i, { kind: v })}
                  />
                </label>
                <label>
                  {t('snippet.fieldHost')}
                  <GroupedSelect
                    dataKey="host"
                    value={typeof snippet.host === 'string' ? snippet.host : ''}
                    items={hostChoices(servers, [
                      { value: '', label: 'snippet.scopeAnyHost' },
                      { value: 'local', label: 'snippet.scopeAnyLocal' },
                    ])}
                    onChange={(v) => change(i, { host: v })}
                  />
                </label>
                <label className="snippet-cwd">
                  {t('snippet.fieldCwd')}
                  <input
                    className="set-text"
                    data-key="cwd"
                    placeholder={t('snippet.cwdPh')}
                    value={typeof snippet.cwd === 'string' ? snippet.cwd : ''}
                    onChange={(e) => change(i, { cwd: e.target.value })}
                  />
                </label>
                <Check
                  label={t('snippet.coordOnly')}
                  title={t('snippet.coordOnlyHint')}
                  checked={snippet.coordOnly === true}
                  onChange={(on) => change(i, { coordOnly: on })}
                />
                {kind === 'term' && (
                  <Check
                    label={t('snippet.sendEnter')}
                    title={t('snippet.sendEnterHint')}
                    checked={snippet.sendEnter === true}
                    onChange={(on) => change(i, { sendEnter: on })}
                  />
                )}
              </div>
              {next && <p className="sched-caption">{`⏰ ${t('sched.next', { t: next })}`}</p>}
              {scheduleOpen === i && (
                <ScheduleEditor
                  snippet={snippet}
                  servers={servers}
                  onChange={(s) => change(i, { schedule: s })}
                />
              )}
            </div>
          );
        })}
      </div>
      {list.length === 0 && (
        <div className="snippet-empty">
          <span>✦</span> {t('snippet.empty')} {galleryButton}
        </div>
      )}
      <div className="snippet-actions">
        <button type="button" className="btn" onClick={() => edit([...list, newSnippet()])}>
          {`+ ${t('snippet.add')}`}
        </button>
        {galleryButton}
        <button
          type="button"
          className={dirty ? 'btn primary unsaved' : 'btn primary'}
          data-save
          disabled={!dirty || saving}
          title={dirty ? t('snippet.unsaved') : undefined}
          onClick={() => void save()}
        >
          {t('common.save')}
        </button>
      </div>
      {gallery && (
        <div className="tpl-gallery">
          {TEMPLATE_CATEGORIES.map((cat) => (
            <div className="tpl-group" key={cat.id}>
              <h4>{t(cat.label)}</h4>
              {SNIPPET_TEMPLATES.map((tpl, index) =>
                tpl.category !== cat.id ? null : (
                  <button
                    key={tpl.id}
                    type="button"
                    className="tpl-card"
                    data-template={tpl.id}
                    onClick={() => addTemplate(index)}
                  >
                    <span>{tpl.category === 'auto' ? '⏰' : tpl.kind !== 'term' ? '✦' : '❯'}</span>
                    <b>{t(asSeen(tpl.name))}</b>
                    <small>{templateBody(tpl, t)}</small>
                  </button>
                ),
              )}
            </div>
          ))}
        </div>
      )}
      <SwitchRow k="automations" mode="unlessFalse" label="settings.automations" />
    </>
  );
}
