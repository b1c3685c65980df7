// The setup card's rows in the command palette: the check of this PC or of
// the active pane's server, and the bridge and hook installers typed into
// the active pane.

import { textToBase64 } from '../../ipc/base64';
import { backendApi } from '../../ipc/backend_api';
import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import type { MainStore } from '../../store/types';
import type { Pane } from '../../store/tab_types';
import { askConfirm } from '../../ui/question_cards';
import { isAgentLive } from '../agents/agent_state';
import { paneIsBusy } from '../keys/actions';
import { activePane, registerPaletteOpener } from '../palette/actions';
import { focusActiveTerminal } from '../palette/focus_terminal';
import { bridgeInstallerText, hooksInstallText, hooksRemoveText } from '../remote/scripts';
import { paneView } from '../terminal/pane_registry';
import { showSetupCheck } from './setup_flow';

/**
 * Whether text typed into the pane reaches its shell as a command: the
 * shell's prompt mark under the cursor, and no agent, editor or other
 * program that would take the text as its own input.
 */
export function atShellPrompt(pane: Pane, now = Date.now()): boolean {
  if (pane.status !== 'connected' || pane.readOnly === true) return false;
  if (paneIsBusy(pane) || isAgentLive(pane, now)) return false;
  return paneView(pane.id)?.atPrompt?.() === true;
}

/**
 * Types an installer into the active pane. A pane that is not at its
 * shell prompt would hand the script to whatever holds it (an agent's
 * prompt, an editor, a root shell), so the user is asked first.
 */
export async function typeScriptIntoActivePane(
  script: string,
  store = useStore,
  ask: (text: string) => Promise<boolean> = askConfirm,
): Promise<void> {
  const s = store.getState();
  const t = (key: string) => translate(s.locale, key);
  const pane = activePane(s);
  const sessionId = pane?.sessionId;
  if (!pane || !sessionId) {
    s.showToast(t('snippet.noSession'), 4000, 'warn');
    return;
  }
  const typeIt = atShellPrompt(pane) || (await ask(t('palette.scriptAsk')));
  // The user watches the script run in its pane, or goes on there.
  focusActiveTerminal(store);
  if (!typeIt) return;
  // A pane that closed while the user was asked takes nothing.
  void backendApi.sshSend(sessionId, textToBase64(script)).catch(() => {});
  store.getState().showToast(t('palette.hooksSent'), 4000, 'success');
}

/** The active pane's saved server for an SSH pane; null (this PC) otherwise. */
function setupTarget(state: MainStore) {
  const pane = activePane(state);
  if (pane?.kind !== 'ssh') return null;
  return state.servers.find((x) => x.id === pane.serverId) ?? null;
}

/** Offers the rows while the setup card is in the window. */
export function registerSetupPaletteRows(store = useStore): () => void {
  const type = (script: () => string) => () => void typeScriptIntoActivePane(script(), store);
  const stops = [
    registerPaletteOpener('server-setup', (state) => void showSetupCheck(setupTarget(state))),
    registerPaletteOpener(
      'install-bridge',
      type(() => bridgeInstallerText(false)),
    ),
    registerPaletteOpener(
      'remove-bridge',
      type(() => bridgeInstallerText(true)),
    ),
    registerPaletteOpener('install-hooks', type(hooksInstallText)),
    registerPaletteOpener('remove-hooks', type(hooksRemoveText)),
  ];
  return () => stops.forEach((stop) => stop());
}
