// The assistant's tools for a server's setup: the checklist of what the app
// uses there, and typing the install commands of what is missing into a tab
// there, as the checklist card's own install does.

import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { checkSetup, ITEM_ORDER, type SetupCheck } from '../setup/setup_check';
import { installSetupItems, showSetupCheck } from '../setup/setup_flow';
import { installAllIds, installCommandFor, setupReport } from '../setup/setup_install';
import { entryOrLocal } from './tool_handlers_servers';
import { nothingToDo, quoted, textList, type Handler } from './tool_handler_kit';

const say = (key: string, params?: Record<string, string | number>) =>
  translate(useStore.getState().locale, key, params);

// A local folder entry is this PC.
function setupTarget(raw: unknown) {
  const entry = entryOrLocal(raw);
  return entry?.kind === 'local' ? null : entry;
}

async function check(raw: unknown, show: boolean): Promise<SetupCheck> {
  const server = setupTarget(raw);
  if (show) {
    const shown = await showSetupCheck(server);
    if (!shown) throw new Error('the check failed');
    return shown;
  }
  return checkSetup(server, { coordEnabled: useStore.getState().settings?.coordEnabled !== false });
}

const INSTALLABLE = ITEM_ORDER.filter((id) => id !== 'claudeLogin');

export const SETUP_HANDLERS: Readonly<Record<string, Handler>> = {
  check_server_setup: (args) => {
    setupTarget(args.server);
    return {
      run: async () => {
        const result = await check(args.server, args.show === true);
        return setupReport(result.name || 'this PC', result.items);
      },
    };
  },
  install_missing: async (args) => {
    const asked = textList(args.items);
    if (asked.length === 0) throw new Error('say which items, or "all"');
    const unknown = asked.filter((i) => i !== 'all' && !(ITEM_ORDER as readonly string[]).includes(i));
    if (unknown.length > 0)
      throw new Error(`unknown item(s): ${unknown.join(', ')} — use ${INSTALLABLE.join(', ')} or all`);
    const found = await check(args.server, false);
    const fixable = new Set<string>(
      found.items
        .filter(
          (i) =>
            (i.state === 'missing' || i.state === 'outdated') && (i.fix === 'type' || i.fix === 'upload'),
        )
        .map((i) => i.id),
    );
    const chosen = asked.includes('all')
      ? [...new Set([...installAllIds(found), ...asked.filter((i) => fixable.has(i))])]
      : asked.filter((i) => fixable.has(i));
    const left = asked.filter((i) => i !== 'all' && !chosen.includes(i));
    const note =
      left.length > 0
        ? ` Not installed: ${left.join(', ')} (already there, not for this host, or signing in — the person does that).`
        : '';
    const host = found.name || say('setup.thisPc');
    if (chosen.length === 0) return nothingToDo(`nothing to install on ${quoted(host)}.${note}`);
    const items = chosen.map((id) => {
      const item = found.items.find((i) => i.id === id);
      const command =
        item?.fix === 'upload'
          ? 'upload ~/.corvella/corvella'
          : (installCommandFor(id, found.platform, found.os) ?? '').split('\n')[0];
      const shown = command.length > 90 ? `${command.slice(0, 89)}…` : command;
      return `${say(`setup.item.${id}`)} — ${shown}`;
    });
    return {
      card: { items, warn: say('setup.assistWarn', { name: host }) },
      run: async () => {
        const done = await installSetupItems(found, chosen, say('setup.tabTitle', { name: host }));
        return `${done}.${note}`;
      },
    };
  },
};
