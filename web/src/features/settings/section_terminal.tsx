import { useEffect, useState } from 'react';
import { backendApi } from '../../ipc/backend_api';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { DEFAULT_WORD_SEPARATOR } from '../../store/settings_rules';
import { panesOf } from '../../store/tab_types';
import { askConfirm } from '../../ui/question_cards';
import { errorText, toast } from './panel_toasts';
import {
  Heading,
  Hint,
  Row,
  SelectRow,
  SliderRow,
  SwitchRow,
  update,
  useShownSettings,
  type Choice,
} from './controls';

/** Where each offered shell may live; the first path found stands for it. */
export const SHELL_CANDIDATES: ReadonlyArray<{ name: string; paths: readonly string[] }> = [
  { name: 'bash', paths: ['/bin/bash', '/usr/bin/bash'] },
  { name: 'zsh', paths: ['/bin/zsh', '/usr/bin/zsh'] },
  { name: 'fish', paths: ['/usr/bin/fish', '/bin/fish', '/usr/local/bin/fish'] },
  { name: 'dash', paths: ['/bin/dash', '/usr/bin/dash'] },
];

/** The shell choices: the login shell, the shells found, and a stored value that is none of them. */
export function shellChoices(found: readonly boolean[], stored: string): Choice[] {
  const all = SHELL_CANDIDATES.flatMap((c) => c.paths);
  const choices: Choice[] = [{ value: '', label: 'settings.shellAuto' }];
  for (const candidate of SHELL_CANDIDATES) {
    const path = candidate.paths.find((p) => found[all.indexOf(p)]);
    if (path) choices.push({ value: path, label: `${candidate.name} (${path})`, literal: true });
  }
  if (stored && !choices.some((c) => c.value === stored))
    choices.push({ value: stored, label: stored, literal: true });
  return choices;
}

function useShellChoices(stored: string): Choice[] {
  const [found, setFound] = useState<boolean[]>([]);
  useEffect(() => {
    let live = true;
    backendApi
      .pathsExist(SHELL_CANDIDATES.flatMap((c) => c.paths))
      .then((answer) => live && setFound(answer))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);
  return shellChoices(found, stored);
}

/** The pane whose uploads a deletion targets: its server for an SSH pane, else this PC. */
function pasteTarget(): { serverId?: string; name: string } | null {
  const { tabs, activeTabId } = useStore.getState();
  const tab = tabs.find((x) => x.id === activeTabId);
  const pane = tab && panesOf(tab.layout).find((p) => p.id === tab.activePaneId);
  if (pane?.kind === 'ssh' && pane.serverId) return { serverId: pane.serverId, name: pane.host || 'server' };
  return null;
}

async function clearPasteImages(t: (k: string, p?: Record<string, string | number>) => string) {
  const target = pasteTarget();
  const name = target?.name ?? t('paste.local');
  if (!(await askConfirm(t('paste.clearConfirm', { target: name })))) return;
  try {
    const n = await backendApi.clearPasteImages(target?.serverId);
    toast(t('paste.cleared', { n: Number(n) }), 4000, 'success');
  } catch (err) {
    toast(errorText(err), 6000);
  }
}

export function TerminalSection() {
  const t = useTranslate();
  const s = useShownSettings();
  const smart = s.rightClick === 'smart';
  const shell = typeof s.defaultShell === 'string' ? s.defaultShell : '';
  const shells = useShellChoices(shell);
  return (
    <>
      <Heading text={t('settings.cursor')} />
      <SelectRow
        k="cursorStyle"
        label="settings.cursorStyle"
        choices={[
          { value: 'bar', label: 'settings.cursorBar' },
          { value: 'block', label: 'settings.cursorBlock' },
          { value: 'underline', label: 'settings.cursorUnderline' },
        ]}
      />
      <SwitchRow k="cursorBlink" mode="stored" label="settings.cursorBlink" />
      <Heading text={t('settings.groupMouse')} />
      <SelectRow
        k="rightClick"
        label="settings.rightClick"
        hint="settings.rcHint"
        choices={[
          { value: 'menu', label: 'settings.rcMenu' },
          { value: 'paste', label: 'settings.rcPaste' },
          { value: 'smart', label: 'settings.rcSmart' },
        ]}
      />
      <SwitchRow
        k="copyOnSelect"
        mode="stored"
        label="settings.copyOnSelect"
        disabled={smart}
        checked={smart ? true : undefined}
        hint={smart ? 'settings.copyOnSelectHint' : undefined}
      />
      <Row label={t('settings.wordSeparator')}>
        <input
          className="set-text mono"
          data-key="wordSeparator"
          value={typeof s.wordSeparator === 'string' ? s.wordSeparator : DEFAULT_WORD_SEPARATOR}
          onChange={(e) => update({ wordSeparator: e.target.value })}
        />
      </Row>
      <Hint text={t('settings.wordSeparatorHint')} />
      <SelectRow
        k="linkClick"
        label="settings.linkClick"
        hint="settings.linkClickHint"
        absent="click"
        choices={[
          { value: 'click', label: 'settings.linkClickPlain' },
          { value: 'ctrl', label: 'settings.linkClickCtrl' },
        ]}
      />
      <SliderRow
        k="scrollSensitivity"
        label="settings.scrollSensitivity"
        min={1}
        max={10}
        step={1}
        absent={1}
        show={(v) => `${v}×`}
      />
      <SelectRow
        k="paneToolbar"
        label="settings.paneToolbar"
        hint="settings.paneToolbarHint"
        absent="auto"
        choices={[
          { value: 'auto', label: 'settings.ptAuto' },
          { value: 'always', label: 'settings.ptAlways' },
          { value: 'never', label: 'settings.ptNever' },
        ]}
      />
      <Heading text={t('settings.groupPaste')} />
      <SwitchRow k="pasteWarnMultiline" mode="unlessFalse" label="settings.pasteWarnMultiline" />
      <SwitchRow k="pasteUpload" mode="stored" label="paste.setting" hint="paste.settingHint" />
      <Row label={t('paste.clearBtn')}>
        <button type="button" className="btn" onClick={() => void clearPasteImages(t)}>
          {t('paste.clearBtn')}
        </button>
      </Row>
      <SwitchRow
        k="dropAnyFile"
        mode="unlessFalse"
        label="settings.dropAnyFile"
        hint="settings.dropAnyFileHint"
      />
      <SliderRow
        k="dropUploadMaxMb"
        label="settings.dropUploadMax"
        hint="settings.dropUploadMaxHint"
        min={10}
        max={1000}
        step={10}
        absent={100}
        show={(v) => `${v}MB`}
      />
      <Heading text={t('settings.groupShell')} />
      <SelectRow k="defaultShell" label="settings.defaultShell" absent="" choices={shells} />
      <SwitchRow
        k="allowAdminPanes"
        mode="unlessFalse"
        label="settings.allowAdminPanes"
        hint="settings.allowAdminPanesHint"
      />
      <ScrollbackRow />
      <SwitchRow k="persistScrollback" mode="unlessFalse" label="settings.persistScrollback" />
      <Heading text={t('settings.groupBell')} />
      <SwitchRow k="bellSound" mode="true" label="settings.bellSound" hint="settings.bellSoundHint" />
      <SwitchRow k="visualBell" mode="stored" label="settings.visualBell" />
    </>
  );
}

function ScrollbackRow() {
  const t = useTranslate();
  const locale = useStore((s) => s.locale);
  return (
    <SliderRow
      k="scrollback"
      label="settings.scrollback"
      min={1000}
      max={500000}
      step={1000}
      show={(v) => `${v.toLocaleString(locale)} ${t('settings.lines')}`}
    />
  );
}
