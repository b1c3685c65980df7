// The texts Corvella ships to servers, kept as real files beside this module
// so that CI checks them as what they are (bash -n, shellcheck, node
// --check), and the shell text that types them into a pane.

import hookScript from './agent-hook.sh?raw';
import bridgeScript from './bridge.sh?raw';
import hooksInstaller from './hooks_installer.py?raw';
import opencodePlugin from './opencode-plugin.js?raw';

export const BRIDGE_SCRIPT: string = bridgeScript;
/**
 * The bridge as a server with /bin/bash gets it: that bash named directly,
 * so that env(1) does not start on every call.
 */
export const BRIDGE_SCRIPT_BIN_BASH: string = bridgeScript.replace(
  /^#!\/usr\/bin\/env bash\n/,
  '#!/bin/bash\n',
);
export const HOOK_SCRIPT: string = hookScript;
export const OPENCODE_PLUGIN: string = opencodePlugin;
export const HOOKS_INSTALLER: string = hooksInstaller;

/** The hook version written after "corvella-meta;" by the current hook script. */
export const HOOK_VERSION = 7;
export const BRIDGE_VERSION = 7;

/** A here-document whose quoted end marker keeps the text from expansion. */
function hereDoc(command: string, marker: string, text: string): string {
  return `${command} <<'${marker}'\n${text.endsWith('\n') ? text : `${text}\n`}${marker}\n`;
}

/**
 * Typed into a shell prompt: installs the bridge (or, with `remove`, takes
 * it away). The folder is made private: other users of a shared server must
 * not read the pane answers kept there.
 */
export function bridgeInstallerText(remove: boolean): string {
  if (remove)
    return (
      'rm -f "$HOME/.corvella/corvella"; for rc in "$HOME/.bashrc" "$HOME/.zshrc" "$HOME/.profile"; ' +
      'do [ -f "$rc" ] && sed -i \'/# corvella remote bridge/,+1d\' "$rc"; done; ' +
      'echo "[Corvella] remote bridge removed"\n'
    );
  return (
    'mkdir -p "$HOME/.corvella" && chmod 700 "$HOME/.corvella" && ' +
    hereDoc(
      "{ IFS= read -r l; if [ \"$l\" = '#!/usr/bin/env bash' ] && [ -x /bin/bash ]; then l='#!/bin/bash'; fi; " +
        'printf \'%s\\n\' "$l"; cat; } > "$HOME/.corvella/corvella"',
      'CORVELLA_BRIDGE',
      BRIDGE_SCRIPT,
    ) +
    'chmod +x "$HOME/.corvella/corvella" && case ":$PATH:" in *":$HOME/.corvella:"*) ;; ' +
    '*) PATH="$HOME/.corvella:$PATH"; export PATH;; esac && rc="$HOME/.bashrc"; ' +
    '[ -n "${ZSH_VERSION-}" ] && rc="$HOME/.zshrc"; for f in "$rc" "$HOME/.profile"; ' +
    "do grep -qs 'corvella remote bridge' \"$f\" 2>/dev/null || printf '\\n# corvella remote bridge\\n" +
    'case ":$PATH:" in *":$HOME/.corvella:"*) ;; *) PATH="$HOME/.corvella:$PATH"; export PATH;; esac\\n\' ' +
    '>> "$f"; done; echo "[Corvella] remote bridge installed — try: corvella ping"\n'
  );
}

/** Typed into a POSIX shell: the hook script, the OpenCode plugin, then the installer. */
export function hooksInstallText(): string {
  return (
    'mkdir -p ~/.corvella && chmod 700 ~/.corvella\n' +
    hereDoc('cat > ~/.corvella/agent-hook.sh', 'CORVELLA_SH', HOOK_SCRIPT) +
    hereDoc('cat > ~/.corvella/opencode-plugin.js', 'CORVELLA_JS', OPENCODE_PLUGIN) +
    'chmod +x ~/.corvella/agent-hook.sh\n' +
    hereDoc('python3 - install', 'CORVELLA_PY', HOOKS_INSTALLER)
  );
}

export function hooksRemoveText(): string {
  return hereDoc('python3 - remove', 'CORVELLA_PY', HOOKS_INSTALLER);
}
