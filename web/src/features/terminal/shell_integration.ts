// bash, dash and zsh report neither their folder nor their prompts by
// themselves. Local panes get both through variables in the shell's start
// environment: bash runs PROMPT_COMMAND before each prompt and prints PS0
// before each command; dash and zsh expand their prompt text, which carries
// the reports. A user's own start-up files may replace these, and then the
// pane simply has no folder tracking.

import { programBase, shellProgram } from '../tabs/pane_rules';

export interface EnvEntry {
  key: string;
  value: string;
}

const ESC = '\u001b';
const BEL = '\u0007';

/** The variables that make a local shell report its folder (OSC 7) and prompts (OSC 133). */
export function shellIntegrationEnv(shell: string): EnvEntry[] {
  const name = programBase(shellProgram(shell));
  switch (name) {
    case 'bash':
      return [
        {
          key: 'PROMPT_COMMAND',
          // "%" is the one character a folder holds that the report must escape.
          value: `printf '\\033]133;D\\007\\033]7;file://%s%s\\007\\033]133;A\\007' "\${HOSTNAME}" "\${PWD//%/%25}"`,
        },
        { key: 'PS0', value: '\\e]133;C\\a' },
      ];
    case 'sh':
    case 'dash':
      return [
        {
          key: 'PS1',
          // dash has no substitution: the loop writes each "%" as "%25".
          value:
            '$(p=$PWD o=; while :; do case $p in *%*) o="$o${p%%\\%*}%25"; p=${p#*\\%};; *) o="$o$p"; break;; esac; done; ' +
            `printf '\\033]133;D\\007\\033]7;file://%s\\007\\033]133;A\\007' "$o")$ `,
        },
      ];
    case 'zsh':
      return [
        {
          key: 'PS1',
          value: `%{${ESC}]133;D${BEL}${ESC}]7;file://%m%d${BEL}${ESC}]133;A${BEL}%}%n@%m %1~ %# `,
        },
      ];
    default:
      return [];
  }
}
