// The server editor: creates or edits one saved SSH server or local folder,
// reads a pasted ssh command or a ~/.ssh/config host, tests the connection,
// makes a key pair and installs its public key. Loaded on first use.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Server, SshConfigHost } from '../../api/records';
import { useTranslate } from '../../ui/use_translate';
import { backendApi } from '../../ipc/backend_api';
import { openDialog } from '../../ipc/shell_dialogs';
import { useStore } from '../../store/main_access';
import { copyText } from '../../ui/clipboard';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { useRowWindow, WindowRows } from '../../ui/row_window';
import { askConfirm } from '../../ui/question_cards';
import { readConnectError } from '../terminal/connect_errors';
import { NEW_LOCAL_SERVER, NEW_SSH_SERVER } from './new_records';
import { importConfigHosts, listSshConfigHosts } from './ssh_import';
import { CwdField } from './remote_folder_browser';
import {
  checkForSave,
  checkForTest,
  configHostAddress,
  connectionChanged,
  lastSegment,
  noteKey,
  portFromField,
  readNoteParts,
  siblingsOf,
  unsavedHosts,
  withConnection,
  type EnvRow,
} from './server_form';
import { displayName } from './server_tree';
import {
  applyConfigHost,
  applySshCommand,
  describeTarget,
  findJumpServer,
  looksLikeSshTarget,
  parseSshCommand,
  type Forward,
} from './ssh_parse';
import {
  buildStartup,
  DEFAULT_STARTUP,
  MAIN_AGENTS,
  EXTRA_AGENTS,
  agentCaps,
  addSandbox,
  dropSkipFlag,
  parseStartup,
  presetsFor,
  PRESET_FILTERS,
  PRESET_GROUPS,
  rootRefusalLikely,
  tmuxSessionName,
  type PresetGroup,
} from './startup_presets';
import { asSeen } from '../../ui/shown_text';

export const COLOR_TAGS = [
  '#ef4444',
  '#f97316',
  '#eab308',
  '#22c55e',
  '#06b6d4',
  '#3b82f6',
  '#a855f7',
  '#ec4899',
];

type T = ReturnType<typeof useTranslate>;
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const errText = (err: unknown) => (err instanceof Error ? err.message : String(err));
const toast = (msg: string, ms: number, variant: 'success' | 'warn') =>
  useStore.getState().showToast(msg, ms, variant);

/**
 * Runs an SSH call; when the server's host key is not known yet, asks the
 * fingerprint question once and tries again after trusting it. A changed
 * key is never trusted here: its error comes back as it is.
 */
async function withHostKeyQuestion<R>(t: T, call: () => Promise<R>): Promise<R> {
  try {
    return await call();
  } catch (err) {
    const e = readConnectError(errText(err));
    if (e.kind !== 'hostUnknown' || !(await askConfirm(t('term.hostUnknownAsk', { fp: e.fingerprint }))))
      throw err;
    await backendApi.trustHostKey(e.host, Number(e.port) || 22, e.fingerprint);
    return call();
  }
}

function HostField(props: {
  form: Server;
  setForm: (f: Server) => void;
  servers: Server[];
  autoFocus: boolean;
}) {
  const t = useTranslate();
  const [note, setNote] = useState<{ ok: boolean; node: React.ReactNode } | null>(null);
  const read = (value: string): boolean => {
    if (!looksLikeSshTarget(value)) return false;
    const r = parseSshCommand(value);
    if ('error' in r) {
      if (r.error === 'badPort') setNote({ ok: false, node: t('srv.badPort') });
      else if (r.error === 'noHost') setNote({ ok: false, node: t('srv.noHost') });
      return false;
    }
    const jumpId = r.ok.jump ? findJumpServer(r.ok.jump, props.servers, props.form.id) : null;
    const jumpServer = jumpId ? props.servers.find((s) => s.id === jumpId) : undefined;
    props.setForm(applySshCommand(props.form, r.ok, props.servers));
    const parts = readNoteParts(r.ok, jumpServer ? displayName(jumpServer) : null).map((p) =>
      t(p.key, p.params),
    );
    setNote({
      ok: true,
      node: (
        <>
          ✓ {t('srv.readCommand')} <b>{describeTarget(r.ok)}</b>
          {parts.map((p) => ` · ${p}`).join('')}
        </>
      ),
    });
    return true;
  };
  return (
    <label className="field">
      <span>{t('srv.host')}</span>
      <input
        autoFocus={props.autoFocus}
        value={text(props.form.host)}
        placeholder={t('srv.hostPh')}
        onChange={(e) => {
          setNote(null);
          props.setForm({ ...props.form, host: e.target.value });
        }}
        onPaste={(e) => {
          const pasted = e.clipboardData.getData('text');
          if (read(pasted)) e.preventDefault();
        }}
        onBlur={(e) => read(e.target.value)}
      />
      {note && <span className={`field-note${note.ok ? ' ok' : ' warn'}`}>{note.node}</span>}
    </label>
  );
}

function ConfigPicker(props: { form: Server; setForm: (f: Server) => void; servers: Server[] }) {
  const t = useTranslate();
  const [hosts, setHosts] = useState<SshConfigHost[]>([]);
  const [open, setOpen] = useState(false);
  const [details, setDetails] = useState<string | null>(null);
  const listBox = useRef<HTMLDivElement>(null);
  const keyOf = useCallback((i: number) => hosts[i].alias, [hosts]);
  const drawn = useRowWindow({ count: hosts.length, scroller: listBox, rowHeight: 28, keyOf, gap: 2 });
  const fresh = useMemo(() => unsavedHosts(hosts), [hosts]);
  useEffect(() => {
    listSshConfigHosts()
      .then(setHosts)
      .catch(() => {});
  }, []);
  if (hosts.length === 0) return null;
  const addAll = async () => {
    if (
      await importConfigHosts(
        fresh.map((h) => h.alias),
        hosts,
      )
    )
      useStore.getState().closeEditor();
  };
  return (
    <div className="cfg-picker">
      <button type="button" className="btn" onClick={() => setOpen(!open)}>
        {t('ssh.import')} ({hosts.length})
      </button>
      {open && (
        <div
          ref={listBox}
          className="cfg-list"
          onKeyDown={(e) => e.key === 'Escape' && (e.stopPropagation(), setOpen(false))}
        >
          <WindowRows rows={drawn}>
            {(index, measure) => {
              const h = hosts[index];
              return (
                <div key={h.alias} {...measure} className="cfg-host">
                  <button
                    type="button"
                    onClick={() => {
                      props.setForm(applyConfigHost(props.form, h, props.servers));
                      setOpen(false);
                    }}
                  >
                    <b>{h.alias}</b> <span>{configHostAddress(h)}</span>
                    {h.saved && <span className="cfg-saved">{t('srv.alreadyAdded')}</span>}
                  </button>
                  {h.notes.length > 0 && (
                    <button
                      type="button"
                      className="cfg-notes"
                      title={t('srv.notesTitle')}
                      onClick={() => setDetails(details === h.alias ? null : h.alias)}
                    >
                      ⚠ {h.notes.length}
                    </button>
                  )}
                  {details === h.alias && (
                    <ul className="cfg-note-list">
                      {h.notes.map((n, i) => (
                        <li key={i}>
                          {t(noteKey(n.kind), { detail: n.detail, file: lastSegment(n.file), line: n.line })}
                        </li>
                      ))}
                    </ul>
                  )}
                </div>
              );
            }}
          </WindowRows>
          {fresh.length > 1 && (
            <button type="button" className="cfg-all" onClick={() => void addAll()}>
              {t('srv.addAll', { n: fresh.length })}
            </button>
          )}
        </div>
      )}
    </div>
  );
}

function StartupField(props: { form: Server; setForm: (f: Server) => void; servers: Server[] }) {
  const t = useTranslate();
  const ssh = props.form.kind !== 'local';
  const line = text(props.form.startup);
  const parsed = parseStartup(line);
  const preset = parsed ?? DEFAULT_STARTUP;
  const [menu, setMenu] = useState(false);
  const [filter, setFilter] = useState<'all' | PresetGroup>('all');
  const [search, setSearch] = useState('');
  const set = (startup: string) => props.setForm({ ...props.form, startup });
  const change = (patch: Partial<typeof preset>) => {
    const next = { ...preset, ...patch };
    if (patch.tmux && preset.session === 'main')
      next.session = tmuxSessionName(text(props.form.name) || lastSegment(text(props.form.cwd)));
    set(buildStartup(next, ssh));
  };
  const caps = agentCaps(preset.agent);
  const sameHost = (s: Server) =>
    s.kind !== 'local' &&
    s.id !== props.form.id &&
    text(s.host).trim() === text(props.form.host).trim() &&
    text(s.user) === text(props.form.user) &&
    (typeof s.port === 'number' ? s.port : 22) ===
      (typeof props.form.port === 'number' ? props.form.port : 22);
  const clash =
    ssh && preset.tmux
      ? props.servers.find(
          (s) =>
            sameHost(s) &&
            parseStartup(text(s.startup))?.session === preset.session &&
            parseStartup(text(s.startup))?.tmux,
        )
      : undefined;
  const otherName = () => {
    for (let n = 2; ; n++) {
      const name = `${preset.session}-${n}`;
      if (
        !props.servers.some(
          (s) =>
            s.id !== props.form.id &&
            text(s.host).trim() === text(props.form.host).trim() &&
            parseStartup(text(s.startup))?.session === name,
        )
      )
        return name;
    }
  };
  const root = ssh && rootRefusalLikely(line, text(props.form.user));
  return (
    <div className="field startup-field">
      <span>{t('srv.startup')}</span>
      <div className="chips">
        {MAIN_AGENTS.map((a, i) => (
          <button
            key={a}
            type="button"
            className={`chip${preset.agent === a ? ' on' : ''}`}
            onClick={() => change({ agent: a })}
          >
            {i === 0 ? t('srv.shellOnly') : a}
          </button>
        ))}
        <select
          value={Object.hasOwn(EXTRA_AGENTS, preset.agent) ? preset.agent : ''}
          onChange={(e) => e.target.value && change({ agent: e.target.value as typeof preset.agent })}
        >
          <option value="">{t('srv.otherAgents')}</option>
          {Object.keys(EXTRA_AGENTS).map((a) => (
            <option key={a} value={a}>
              {a}
            </option>
          ))}
        </select>
      </div>
      <div className="chips">
        {caps.cont && (
          <label className="check">
            <input
              type="checkbox"
              checked={preset.cont}
              onChange={(e) => change({ cont: e.target.checked })}
            />
            {t('srv.continueLast')}
          </label>
        )}
        {caps.skip && (
          <label className="check caution">
            <input
              type="checkbox"
              checked={preset.skip}
              onChange={(e) => change({ skip: e.target.checked })}
            />
            {t('srv.skipApprovals')}
          </label>
        )}
        {ssh && (
          <label className="check">
            <input
              type="checkbox"
              checked={preset.tmux}
              onChange={(e) => change({ tmux: e.target.checked })}
            />
            {t('srv.insideTmux')}
          </label>
        )}
        {ssh && preset.tmux && (
          <input
            className="tmux-session"
            value={preset.session}
            onChange={(e) => {
              const session = e.target.value.replace(/[\s.:'"`$\\]/g, '');
              if (session) change({ session });
            }}
          />
        )}
      </div>
      <div className="startup-line">
        <input value={line} placeholder={t('srv.startupPh')} onChange={(e) => set(e.target.value)} />
        <button type="button" className="icon-btn" onClick={() => setMenu(!menu)}>
          ⚡
        </button>
      </div>
      {menu && (
        <div className="preset-menu">
          <input
            autoFocus
            value={search}
            placeholder={t('srv.presetSearch')}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={(e) => e.key === 'Escape' && (e.stopPropagation(), setMenu(false))}
          />
          <div className="chips">
            {PRESET_FILTERS.map((f) => (
              <button
                key={f}
                type="button"
                className={`chip${filter === f ? ' on' : ''}`}
                onClick={() => setFilter(f)}
              >
                {t(`srv.preset.${f}`)}
              </button>
            ))}
          </div>
          {PRESET_GROUPS.map((g) => {
            const items = presetsFor(ssh ? 'ssh' : 'local', filter, search).filter((p) => p.group === g);
            if (items.length === 0) return null;
            return (
              <div key={g} className="preset-group">
                <div className="preset-head">{t(`srv.preset.${g}`)}</div>
                {items.map((p) => (
                  <button
                    key={p.cmd}
                    type="button"
                    className={p.danger ? 'caution' : undefined}
                    onClick={() => {
                      const main = parseStartup(p.cmd);
                      if (main?.tmux && main.session === 'main')
                        set(
                          buildStartup(
                            {
                              ...main,
                              session: tmuxSessionName(
                                text(props.form.name) || lastSegment(text(props.form.cwd)),
                              ),
                            },
                            ssh,
                          ),
                        );
                      else set(p.cmd);
                      setMenu(false);
                    }}
                  >
                    <code>{p.cmd}</code> <span>{p.label}</span>
                  </button>
                ))}
              </div>
            );
          })}
          {presetsFor(ssh ? 'ssh' : 'local', filter, search).length === 0 && (
            <div className="menu-note">{t('srv.noPreset')}</div>
          )}
        </div>
      )}
      {clash && (
        <div className="field-note warn">
          {t('srv.tmuxClash', { name: displayName(clash), session: preset.session })}{' '}
          <button type="button" className="btn" onClick={() => change({ session: otherName() })}>
            {t('srv.otherName')}
          </button>
        </div>
      )}
      {root ? (
        <div className="field-note warn">
          {t('srv.rootWarn')}{' '}
          <button type="button" className="btn" onClick={() => set(dropSkipFlag(line))}>
            {t('srv.rootApprovals')}
          </button>
          <button type="button" className="btn" onClick={() => set(addSandbox(line))}>
            {t('srv.rootKeep')}
          </button>
          <div>{t('srv.rootAdvice')}</div>
        </div>
      ) : (
        <div className="field-hint">
          {parsed ? t(ssh ? 'srv.startupHintSsh' : 'srv.startupHintLocal') : t('srv.startupOwn')}
        </div>
      )}
    </div>
  );
}

/**
 * The port as typed: while the field has the focus it shows the text itself,
 * so that a cleared field stays empty (and means 22) instead of showing a
 * number nobody typed.
 */
function PortInput(props: { form: Server; setForm: (f: Server) => void }) {
  const { form, setForm } = props;
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <input
      inputMode="numeric"
      value={draft ?? String(form.port ?? 22)}
      onChange={(e) => {
        if (!/^\d*$/.test(e.target.value)) return;
        setDraft(e.target.value);
        setForm({ ...form, port: portFromField(e.target.value) });
      }}
      onBlur={() => setDraft(null)}
    />
  );
}

function GroupField(props: { form: Server; setForm: (f: Server) => void }) {
  const t = useTranslate();
  const folders = useStore((s) => s.folders);
  const servers = useStore((s) => s.servers);
  const choices = useMemo(() => {
    const all = [...folders];
    for (const s of servers)
      if (typeof s.folder === 'string' && s.folder && !all.includes(s.folder)) all.push(s.folder);
    return all;
  }, [folders, servers]);
  const value = text(props.form.folder);
  const [typing, setTyping] = useState(value !== '' && !choices.includes(value));
  if (typing || choices.length === 0) {
    return (
      <label className="field">
        <span>{t('srv.group')}</span>
        <div className="startup-line">
          <input
            value={value}
            placeholder={t('srv.newGroupPh')}
            onChange={(e) => props.setForm({ ...props.form, folder: e.target.value || null })}
          />
          {choices.length > 0 && (
            <button
              type="button"
              className="icon-btn"
              onClick={() => {
                if (!choices.includes(value)) props.setForm({ ...props.form, folder: null });
                setTyping(false);
              }}
            >
              ▾
            </button>
          )}
        </div>
      </label>
    );
  }
  return (
    <label className="field">
      <span>{t('srv.group')}</span>
      <select
        value={value}
        onChange={(e) => {
          if (e.target.value === '\u0000new') setTyping(true);
          else props.setForm({ ...props.form, folder: e.target.value || null });
        }}
      >
        <option value="">{t('srv.noGroup')}</option>
        {choices.map((c) => (
          <option key={c} value={c}>
            {c}
          </option>
        ))}
        <option value={'\u0000new'}>{t('srv.newGroup')}</option>
      </select>
    </label>
  );
}

function TagsField(props: { form: Server; setForm: (f: Server) => void }) {
  const t = useTranslate();
  const tags = Array.isArray(props.form.tags) ? (props.form.tags as string[]) : [];
  const [draft, setDraft] = useState('');
  const add = () => {
    const tag = draft.replace(/,/g, '').trim();
    setDraft('');
    if (tag && !tags.includes(tag)) props.setForm({ ...props.form, tags: [...tags, tag] });
  };
  return (
    <div className="field">
      <span>{t('sidebar.tagsLabel')}</span>
      <div className="chips">
        {tags.map((tag) => (
          <span key={tag} className="srv-tag">
            {tag}
            <button
              type="button"
              onClick={() => props.setForm({ ...props.form, tags: tags.filter((x) => x !== tag) })}
            >
              ×
            </button>
          </span>
        ))}
        <input
          value={draft}
          onChange={(e) =>
            e.target.value.includes(',')
              ? (setDraft(e.target.value), setTimeout(add))
              : setDraft(e.target.value)
          }
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              add();
            } else if (e.key === 'Backspace' && !draft && tags.length)
              props.setForm({ ...props.form, tags: tags.slice(0, -1) });
          }}
          onBlur={add}
        />
      </div>
    </div>
  );
}

const portText = (n: number) => (n === 0 ? '' : String(n));
const portValue = (v: string) => (/^\d+$/.test(v) ? Number(v) : 0);

function ForwardsField(props: { form: Server; setForm: (f: Server) => void }) {
  const t = useTranslate();
  const rows = Array.isArray(props.form.forwards) ? (props.form.forwards as Forward[]) : [];
  const put = (next: Forward[]) => props.setForm({ ...props.form, forwards: next });
  return (
    <div className="field">
      <span>{t('srv.forwards')}</span>
      {rows.map((f, i) => (
        <div key={i} className="row-fields">
          <input
            value={portText(f.localPort)}
            onChange={(e) =>
              put(rows.map((r, k) => (k === i ? { ...r, localPort: portValue(e.target.value) } : r)))
            }
          />
          →
          <input
            value={f.remoteHost}
            onChange={(e) => put(rows.map((r, k) => (k === i ? { ...r, remoteHost: e.target.value } : r)))}
          />
          <input
            value={portText(f.remotePort)}
            onChange={(e) =>
              put(rows.map((r, k) => (k === i ? { ...r, remotePort: portValue(e.target.value) } : r)))
            }
          />
          <button type="button" className="icon-btn" onClick={() => put(rows.filter((_, k) => k !== i))}>
            ×
          </button>
        </div>
      ))}
      <button
        type="button"
        className="btn"
        onClick={() => put([...rows, { localPort: 0, remoteHost: '127.0.0.1', remotePort: 0 }])}
      >
        {t('srv.addForward')}
      </button>
    </div>
  );
}

function EnvField(props: { form: Server; setForm: (f: Server) => void }) {
  const t = useTranslate();
  const rows = Array.isArray(props.form.env) ? (props.form.env as EnvRow[]) : [];
  const put = (next: EnvRow[]) => props.setForm({ ...props.form, env: next });
  return (
    <div className="field">
      <span>{t('srv.env')}</span>
      {rows.map((r, i) => (
        <div key={i} className="row-fields">
          <input
            value={r.key}
            onChange={(e) => put(rows.map((x, k) => (k === i ? { ...x, key: e.target.value } : x)))}
          />
          =
          <input
            value={r.value}
            onChange={(e) => put(rows.map((x, k) => (k === i ? { ...x, value: e.target.value } : x)))}
          />
          <button type="button" className="icon-btn" onClick={() => put(rows.filter((_, k) => k !== i))}>
            ×
          </button>
        </div>
      ))}
      <button type="button" className="btn" onClick={() => put([...rows, { key: '', value: '' }])}>
        {t('srv.addVariable')}
      </button>
    </div>
  );
}

export default function ServerModal() {
  const t = useTranslate();
  const editing = useStore((s) => s.editing);
  const servers = useStore((s) => s.servers);
  const allowAdmin = useStore((s) => s.settings?.allowAdminPanes !== false);
  const opened = useRef(editing ?? NEW_SSH_SERVER);
  const [form, setFormState] = useState<Server>(() => ({ ...(editing ?? NEW_SSH_SERVER) }));
  const [secret, setSecret] = useState('');
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [testing, setTesting] = useState(false);
  const [saving, setSaving] = useState(false);
  const [keyWork, setKeyWork] = useState(false);
  const [advanced, setAdvanced] = useState(
    () =>
      (Array.isArray(form.forwards) && form.forwards.length > 0) ||
      (Array.isArray(form.env) && form.env.length > 0) ||
      !!form.jump ||
      (typeof form.term === 'string' && form.term !== 'xterm-256color'),
  );
  const local = form.kind === 'local';
  const isNew = !form.id;
  const setForm = (next: Server) => {
    const keys = ['host', 'port', 'user', 'auth', 'keyRef', 'jump'] as const;
    if (keys.some((k) => next[k] !== form[k])) setResult(null);
    setFormState(next);
  };
  const close = () => useStore.getState().closeEditor();
  const warn = (key: string) => toast(t(key), 4000, 'warn');

  const save = async () => {
    const checked = checkForSave(form);
    if ('error' in checked) return warn(checked.error);
    setSaving(true);
    try {
      const record = checked.ok;
      const siblings = siblingsOf(opened.current, servers);
      if (siblings.length > 0 && connectionChanged(opened.current, record, secret)) {
        const addr = `${text(opened.current.user)}@${opened.current.host}`;
        if (await askConfirm(t('srv.applySiblings', { n: siblings.length, addr }))) {
          for (const s of siblings) {
            await backendApi.saveServer(withConnection(s, record));
            if (secret) await backendApi.setSecret(s.id, secret);
          }
        }
      }
      await useStore.getState().upsertServer(record, secret);
      close();
    } catch (err) {
      toast(t('srv.saveFailed', { err: errText(err) }), 6000, 'warn');
    } finally {
      setSaving(false);
    }
  };

  const test = async () => {
    const problem = checkForTest(form);
    if (problem) return warn(problem);
    setTesting(true);
    try {
      const ms = await withHostKeyQuestion(t, () =>
        backendApi.sshProbe({
          host: form.host,
          port: form.port as number,
          user: text(form.user),
          auth: text(form.auth),
          serverId: form.id || null,
          secret: secret || null,
          keyPath: text(form.keyRef) || null,
          jump: text(form.jump) || null,
        }),
      );
      setResult({
        ok: true,
        text: t('srv.connected', {
          target: `${text(form.user).trim()}@${form.host.trim()}`,
          sec: (ms / 1000).toFixed(1),
        }),
      });
    } catch (err) {
      setResult({ ok: false, text: t('srv.connectFailed', { err: errText(err) }) });
    } finally {
      setTesting(false);
    }
  };

  const newKey = async () => {
    setKeyWork(true);
    try {
      const name = text(form.name) || form.host || 'corvella';
      const key = await backendApi.generateSshKey(
        name,
        `corvella:${text(form.user) || 'user'}@${form.host || 'host'}`,
        secret,
      );
      setForm({ ...form, keyRef: key.privatePath });
      await copyText(key.publicKey).catch(() => {});
      toast(t('srv.keyCreated'), 5000, 'success');
    } catch (err) {
      toast(errText(err), 7000, 'warn');
    } finally {
      setKeyWork(false);
    }
  };

  const deploy = async () => {
    setKeyWork(true);
    try {
      const answer = await withHostKeyQuestion(t, () =>
        backendApi.deployPublicKey(form.id, text(form.keyRef)),
      );
      toast(t(answer === 'exists' ? 'srv.keyExists' : 'srv.keyInstalled'), 6000, 'success');
    } catch (err) {
      toast(errText(err), 8000, 'warn');
    } finally {
      setKeyWork(false);
    }
  };

  const browseLocal = async () => {
    const chosen = await openDialog({ directory: true, title: t('start.pickFolder') }).catch(() => null);
    if (typeof chosen !== 'string' || !chosen) return;
    setForm({ ...form, path: chosen, name: text(form.name) || lastSegment(chosen) });
  };

  const summary = [
    form.folder ? t('srv.sumGroup', { name: text(form.folder) }) : '',
    form.color ? t('srv.sumColor') : '',
    Array.isArray(form.tags) && form.tags.length ? t('srv.sumTags', { n: form.tags.length }) : '',
    local && form.admin ? t('srv.admin') : '',
  ]
    .filter(Boolean)
    .join(' · ');
  const title = local
    ? isNew
      ? 'srv.titleNewLocal'
      : 'srv.titleEditLocal'
    : isNew
      ? 'srv.titleNew'
      : 'srv.titleEdit';
  const jumpChoices = servers.filter((s) => s.kind !== 'local' && s.id !== form.id);
  const showDeploy = !local && !!form.id && text(form.keyRef).trim() !== '';

  return (
    <ModalBackdrop onClose={close}>
      <form
        className="confirm-card prompt-wide server-modal"
        onSubmit={(e) => {
          e.preventDefault();
          void save();
        }}
      >
        <div className="modal-head">
          <h3>{t(title)}</h3>
        </div>
        {isNew && !local && <ConfigPicker form={form} setForm={setForm} servers={servers} />}
        {isNew && (
          <div className="chips kind-switch">
            <button
              type="button"
              className={`chip${!local ? ' on' : ''}`}
              onClick={() => setForm({ ...NEW_SSH_SERVER, ...form, kind: 'ssh' })}
            >
              {t('srv.kindSsh')}
            </button>
            <button
              type="button"
              className={`chip${local ? ' on' : ''}`}
              onClick={() => setForm({ ...NEW_LOCAL_SERVER, ...form, kind: 'local' })}
            >
              {t('srv.kindLocal')}
            </button>
          </div>
        )}
        <label className="field">
          <span>{t('srv.name')}</span>
          <input
            value={text(form.name)}
            placeholder={local ? 'my-project' : lastSegment(asSeen(text(form.cwd))) || 'prod-ubuntu'}
            onChange={(e) => setForm({ ...form, name: e.target.value })}
          />
        </label>
        {local ? (
          <label className="field">
            <span>{t('srv.folderPath')}</span>
            <div className="startup-line">
              <input value={text(form.path)} onChange={(e) => setForm({ ...form, path: e.target.value })} />
              <button type="button" className="btn" onClick={() => void browseLocal()}>
                {t('srv.browse')}
              </button>
            </div>
          </label>
        ) : (
          <>
            <HostField form={form} setForm={setForm} servers={servers} autoFocus={isNew} />
            <div className="row-fields">
              <label className="field">
                <span>{t('srv.port')}</span>
                <PortInput form={form} setForm={setForm} />
              </label>
              <label className="field">
                <span>{t('srv.user')}</span>
                <input
                  value={text(form.user)}
                  placeholder="ubuntu"
                  onChange={(e) => setForm({ ...form, user: e.target.value })}
                />
              </label>
              <label className="field">
                <span>{t('srv.auth')}</span>
                <select value={text(form.auth)} onChange={(e) => setForm({ ...form, auth: e.target.value })}>
                  <option value="key">{t('srv.authKey')}</option>
                  <option value="password">{t('srv.authPassword')}</option>
                  <option value="agent">{t('srv.authAgent')}</option>
                </select>
              </label>
            </div>
            {form.auth === 'key' && (
              <label className="field">
                <span>{t('srv.keyPath')}</span>
                <div className="startup-line">
                  <input
                    value={text(form.keyRef)}
                    placeholder="keys/id_ed25519 (relative = portable)"
                    onChange={(e) => setForm({ ...form, keyRef: e.target.value })}
                  />
                  <button
                    type="button"
                    className="btn"
                    disabled={keyWork}
                    title={t('srv.newKeyTip')}
                    onClick={() => void newKey()}
                  >
                    {t('srv.newKey')}
                  </button>
                </div>
              </label>
            )}
            {showDeploy && (
              <div className="field">
                <button type="button" className="btn" disabled={keyWork} onClick={() => void deploy()}>
                  {keyWork ? t('srv.deploying') : t('srv.installKey')}
                </button>
                <span className="field-hint">{t('srv.installKeyHint')}</span>
              </div>
            )}
            {(form.auth === 'key' || form.auth === 'password') && (
              <label className="field">
                <span>{t(form.auth === 'key' ? 'srv.passphrase' : 'server.password')}</span>
                <input
                  type="password"
                  value={secret}
                  placeholder={t('srv.secretPh')}
                  autoComplete="new-password"
                  onChange={(e) => setSecret(e.target.value)}
                />
              </label>
            )}
            <CwdField form={form} setForm={setForm} servers={servers} />
          </>
        )}
        <StartupField form={form} setForm={setForm} servers={servers} />
        <button type="button" className="advanced-toggle" onClick={() => setAdvanced(!advanced)}>
          {advanced ? '▾' : '▸'} {t('srv.advanced')}
          {!advanced && summary && <span className="field-hint"> {summary}</span>}
        </button>
        {advanced && (
          <div className="advanced">
            <GroupField form={form} setForm={setForm} />
            <div className="field">
              <span>{t('srv.color')}</span>
              <div className="chips">
                {COLOR_TAGS.map((c) => (
                  <button
                    key={c}
                    type="button"
                    className={`color-tag${form.color === c ? ' on' : ''}`}
                    style={{ background: c }}
                    aria-label={c}
                    onClick={() => setForm({ ...form, color: c })}
                  />
                ))}
                <button type="button" className="chip" onClick={() => setForm({ ...form, color: null })}>
                  {t('srv.none')}
                </button>
              </div>
            </div>
            {local ? (
              allowAdmin && (
                <label className="check">
                  <input
                    type="checkbox"
                    checked={form.admin === true}
                    onChange={(e) => setForm({ ...form, admin: e.target.checked })}
                  />
                  {t('srv.admin')} — {t('srv.adminHint')}
                </label>
              )
            ) : (
              <>
                <TagsField form={form} setForm={setForm} />
                <ForwardsField form={form} setForm={setForm} />
                <EnvField form={form} setForm={setForm} />
                <label className="field">
                  <span>{t('srv.jump')}</span>
                  <select
                    value={text(form.jump)}
                    onChange={(e) => setForm({ ...form, jump: e.target.value || null })}
                  >
                    <option value="">{t('srv.direct')}</option>
                    {jumpChoices.map((s) => (
                      <option key={s.id} value={s.id}>
                        {`${displayName(s)} (${text(s.user)}@${asSeen(s.host)})`}
                      </option>
                    ))}
                  </select>
                </label>
                <label className="field">
                  <span>{t('srv.term')}</span>
                  <input
                    value={text(form.term)}
                    onChange={(e) => setForm({ ...form, term: e.target.value })}
                  />
                </label>
                <label className="check">
                  <input
                    type="checkbox"
                    checked={form.applyDralPreset !== false}
                    onChange={(e) => setForm({ ...form, applyDralPreset: e.target.checked })}
                  />
                  {t('srv.tmuxConveniences')}
                </label>
                <label className="check">
                  <input
                    type="checkbox"
                    checked={form.coordAllowed === true}
                    onChange={(e) => setForm({ ...form, coordAllowed: e.target.checked })}
                  />
                  {t('srv.aiCollab')}
                </label>
              </>
            )}
          </div>
        )}
        {result && (
          <div
            className={`test-result${result.ok ? ' ok' : ' fail'}`}
          >{`${result.ok ? '✓' : '✗'} ${result.text}`}</div>
        )}
        <div className="confirm-actions">
          {!local && (
            <button
              type="button"
              className="btn"
              disabled={testing}
              title={t('srv.testTip')}
              onClick={() => void test()}
            >
              {testing ? t('srv.connecting') : t('srv.test')}
            </button>
          )}
          <button type="button" className="btn" onClick={close}>
            {t('common.cancel')}
          </button>
          <button type="submit" className="btn primary" disabled={saving}>
            {saving ? t('srv.saving') : t('common.save')}
          </button>
        </div>
      </form>
    </ModalBackdrop>
  );
}
