// Opening a fork: the new tab with the fork's start-up line, and the texts
// and notices of the entry points when a pane cannot fork.

import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { findPane, firstPane } from '../tabs/layout';
import { showSetupCheck } from '../setup/setup_flow';
import { countFeature } from '../stats/count_feature';
import { for_reader } from '../coord/coord_spawn';
import { quoteKindFor } from '../terminal/typed_text';
import { onWindows } from '../tabs/pane_rules';
import { forkAgentName } from '../sessions/sessions_rules';
import { fork_startup, fork_title } from './fork_command';
import { buildForkRequest, type ForkAnswer, type ForkBlock, type ForkRequest } from './fork_request';

/** The text of a block: its two lines joined by a line break. */
export function forkBlockText(locale: string, block: ForkBlock): string {
  return translate(locale, `fork.${block.reason}`, { agent: forkAgentName(block.agent) });
}

/** Opens the new tab for a fork; answers its id, or null when its server is gone. */
export function forkConversation(req: ForkRequest, branch?: string): string | null {
  const s = useStore.getState();
  const place = fork_startup(req, branch);
  const title = fork_title(req.title);
  let tabId: string;
  if (req.kind === 'ssh') {
    const server = (req.serverId && s.servers.find((x) => x.id === req.serverId)) || req.adhoc;
    if (!server) return null;
    tabId = s.openSshTab(server, req.password ?? null, { cwd: place.cwd, startup: place.startup, title });
  } else {
    const shell = typeof s.settings?.defaultShell === 'string' ? s.settings.defaultShell : '';
    // fish reads no POSIX line: the worktree script runs under sh there.
    const reader = quoteKindFor({ ssh: false, windows: onWindows(), shell });
    tabId = s.openLocalTab(title, {
      cwd: place.cwd,
      startup: for_reader(place.startup, reader),
      serverId: req.serverId,
      admin: req.admin,
    });
  }
  const after = useStore.getState();
  const tab = after.tabs.find((t) => t.id === tabId);
  if (!tab) return null;
  const pane = firstPane(tab.layout);
  useStore.setState({
    tabs: after.tabs.map((t) =>
      t.id === tabId ? { ...t, title: pane.title, titleManual: true, forkedFrom: req.title } : t,
    ),
  });
  after.setPane(tabId, pane.id, { launchOrigin: req.origin || '' });
  countFeature('fork');
  return tabId;
}

/** What a fork entry point does with an answer: the dialog, or the block's notice. */
export function runForkAnswer(answer: ForkAnswer, paneServerId?: string): void {
  const s = useStore.getState();
  if (!answer) return void s.showToast(translate(s.locale, 'fork.noAgent'), 7000, 'warn');
  if ('req' in answer) return void s.openForkDialog(answer.req);
  const server = paneServerId ? s.servers.find((x) => x.id === paneServerId) : undefined;
  if (answer.block.reason === 'noHook' && server) {
    s.showToast(translate(s.locale, 'fork.noHookOpen'), 6000, 'info');
    void showSetupCheck(server);
    return;
  }
  s.showToast(forkBlockText(s.locale, answer.block).replace(/\n/g, ' — '), 7000, 'warn');
}

/** The fork entry of a tab (its active pane) or of one pane. */
export function forkFromTab(tabId: string, paneId?: string): void {
  const s = useStore.getState();
  const tab = s.tabs.find((t) => t.id === tabId);
  const pane = tab && findPane(tab.layout, paneId || tab.activePaneId);
  runForkAnswer(buildForkRequest(s, tabId, paneId), pane?.kind === 'ssh' ? pane.serverId : undefined);
}
