// What the setup card installs: the command text of each item, the preview
// of an install, the install-all list and the plain report the assistant
// reads.

import { hooksInstallText } from '../remote/scripts';
import { ITEM_ORDER, type ItemId, type SetupCheck, type SetupItem } from './setup_check';
import { CLAUDE_INSTALL_PS1, CLAUDE_INSTALL_SH, NVM_INSTALL_SH } from './vendor_addresses';

const TYPED_ORDER: ItemId[] = ['git', 'tmux', 'claude', 'hooks', 'node', 'codex', 'gemini', 'opencode'];
const NPM_PACKAGES: Partial<Record<ItemId, string>> = {
  codex: '@openai/codex',
  gemini: '@google/gemini-cli',
  opencode: 'opencode-ai',
};

function packageChain(p: string): string {
  return (
    `sudo apt-get install -y ${p} || sudo dnf install -y ${p} || sudo yum install -y ${p} || ` +
    `sudo apk add ${p} || sudo pacman -S --noconfirm ${p}`
  );
}

/** The install command of one item, ending with a line break, or undefined. */
export function installCommandFor(id: string, platform: 'windows' | 'posix', os: string): string | undefined {
  const windows = platform === 'windows';
  const mac = /darwin/i.test(os);
  const line = (text: string) => `${text}\n`;
  switch (id) {
    case 'git':
      if (windows) return line('winget install --id Git.Git -e --source winget');
      return line(mac ? 'xcode-select --install' : packageChain('git'));
    case 'tmux':
      if (windows) return undefined;
      return line(mac ? 'brew install tmux' : packageChain('tmux'));
    case 'claude':
      if (windows) return line(`irm ${CLAUDE_INSTALL_PS1} | iex`);
      return line(`curl -fsSL ${CLAUDE_INSTALL_SH} | bash && export PATH="$HOME/.local/bin:$PATH"`);
    case 'hooks':
      return windows ? undefined : hooksInstallText();
    case 'node':
      if (windows)
        return line(
          "winget install --id OpenJS.NodeJS.LTS -e --source winget; $env:Path = [Environment]::GetEnvironmentVariable('Path','Machine') + ';' + [Environment]::GetEnvironmentVariable('Path','User')",
        );
      return line(
        `curl -fsSL ${NVM_INSTALL_SH} | bash && export NVM_DIR="$HOME/.nvm" && . "$NVM_DIR/nvm.sh" && nvm install --lts`,
      );
    default: {
      const pkg = NPM_PACKAGES[id as ItemId];
      return pkg ? line(`npm install -g ${pkg}`) : undefined;
    }
  }
}

/** The ids to type for a choice: node first when an npm program needs it. */
function typedIds(check: SetupCheck, ids: string[]): ItemId[] {
  const chosen = new Set(ids);
  const node = check.items.find((i) => i.id === 'node');
  if (
    ['codex', 'gemini', 'opencode'].some((x) => chosen.has(x)) &&
    !chosen.has('node') &&
    node?.state === 'missing'
  )
    chosen.add('node');
  return TYPED_ORDER.filter((id) => chosen.has(id));
}

export function installPreview(check: SetupCheck, ids: string[]): { typed: string; upload: boolean } {
  const typed = typedIds(check, ids)
    .map((id) => installCommandFor(id, check.platform, check.os) ?? '')
    .join('');
  return { typed, upload: check.serverId !== null && ids.includes('bridge') };
}

/** Missing or outdated items above "optional" that can be fixed, in item order. */
export function installAllIds(check: SetupCheck): ItemId[] {
  return ITEM_ORDER.filter((id) => {
    const item = check.items.find((i) => i.id === id);
    return (
      item &&
      (item.state === 'missing' || item.state === 'outdated') &&
      item.level !== 'optional' &&
      (item.fix === 'type' || item.fix === 'upload')
    );
  });
}

const REPORT_NOTES: Record<string, string> = {
  npm: 'needs Node.js (npm); installing it installs Node.js first',
  python3: 'needs python3',
  unregistered: 'not registered with Claude',
  afterInstall: 'after installing',
  agents:
    "also for the other agents here; afterwards Codex asks once to review the new hooks (the person picks 'Trust all and continue' to get status there) and Gemini CLI runs them only in folders the person trusts",
  synologyGit: 'Synology NAS: install the Git Server package in Package Center',
  synologyTmux: 'Synology NAS: not in Package Center; tabs work without it',
};

function reportLine(item: SetupItem): string {
  let word = 'missing';
  if (item.state === 'ok') word = 'ok';
  else if (item.state === 'outdated') word = 'outdated';
  else if (item.id === 'claudeLogin') word = 'not signed in';
  let text = `- ${item.id} (${item.level}): ${word}`;
  if (item.version) text += ` ${item.version}`;
  if (item.agents?.length) text += ` [not yet set up for: ${item.agents.join(', ')}]`;
  if (item.note) text += ` (${REPORT_NOTES[item.note]})`;
  if (item.state !== 'ok') {
    if (item.fix === 'manual') text += ' — the person signs in: run `claude` in a tab there';
    else if (item.fix) text += ' — install_missing can fix it';
  }
  return text;
}

/** The plain-text report of a check. */
export function setupReport(name: string, items: SetupItem[]): string {
  return [`Setup of "${name}":`, ...items.filter((i) => i.state !== 'na').map(reportLine)].join('\n');
}
