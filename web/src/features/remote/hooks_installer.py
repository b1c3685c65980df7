# corvella hook installer: registers (or removes) the agent-hook.sh groups in
# each agent's own settings, leaving every other program's hooks alone.
# Run as: python3 - install|remove
import glob
import json
import os
import shutil
import sys

HOME = os.path.expanduser("~")
HOOK_MARK = ".corvella/agent-hook"
REMOVE = len(sys.argv) > 1 and sys.argv[1] == "remove"


def command(event, agent):
    return ('{ sh "$HOME/.corvella/agent-hook.sh" %s %s || cat >/dev/null; } 2>/dev/null || true'
            % (event, agent))


def search_path():
    folders = [os.path.join(HOME, p) for p in
               (".local/bin", ".npm-global/bin", ".cargo/bin", "bin", ".opencode/bin", ".volta/bin")]
    folders += sorted(glob.glob(os.path.join(HOME, ".nvm/versions/node/*/bin")))
    folders += ["/usr/local/bin", "/opt/homebrew/bin"]
    folders += [p for p in os.environ.get("PATH", "").split(os.pathsep) if p]
    return os.pathsep.join(folders)


def present(program, settings_folder):
    return shutil.which(program, path=search_path()) is not None or os.path.isdir(settings_folder)


def write_atomic(path, text):
    real = os.path.realpath(path)
    folder = os.path.dirname(real)
    os.makedirs(folder, exist_ok=True)
    old_mode = None
    try:
        old_mode = os.stat(real).st_mode & 0o7777
    except OSError:
        pass
    tmp = os.path.join(folder, ".%s.corvella.%d.tmp" % (os.path.basename(real), os.getpid()))
    try:
        fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        if old_mode is not None:
            os.chmod(tmp, old_mode)
        os.replace(tmp, real)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def clean(hooks):
    for event in list(hooks):
        groups = hooks[event]
        if not isinstance(groups, list):
            continue
        kept = []
        for group in groups:
            entries = group.get("hooks") if isinstance(group, dict) else None
            if isinstance(entries, list):
                entries = [h for h in entries
                           if not (isinstance(h, dict) and HOOK_MARK in str(h.get("command", "")))]
                if not entries:
                    continue
                group["hooks"] = entries
            kept.append(group)
        if kept:
            hooks[event] = kept
        else:
            del hooks[event]


def merge(agent, path, events, timeout, extra, install):
    data = {}
    if os.path.exists(path):
        try:
            with open(path, encoding="utf-8") as f:
                data = json.load(f)
        except (OSError, ValueError):
            data = None
        if not isinstance(data, dict):
            print("[Corvella] skipped (not plain JSON, left as is):", path)
            return
    elif not install:
        return
    hooks = data.get("hooks")
    if not isinstance(hooks, dict):
        hooks = {}
    clean(hooks)
    if install:
        for event, matcher in events:
            entry = {"type": "command", "command": command(event, agent), "timeout": timeout}
            entry.update(extra)
            group = {"hooks": [entry]}
            if matcher is not None:
                group["matcher"] = matcher
            hooks.setdefault(event, []).append(group)
    if hooks:
        data["hooks"] = hooks
    else:
        data.pop("hooks", None)
    write_atomic(path, json.dumps(data, indent=2, ensure_ascii=False) + "\n")
    print("[Corvella] %s hooks %s:" % (agent, "installed" if install else "removed"), path)


def main():
    codex_home = os.environ.get("CODEX_HOME") or os.path.join(HOME, ".codex")
    gemini_home = os.environ.get("GEMINI_CLI_HOME") or HOME
    config_home = os.environ.get("XDG_CONFIG_HOME") or os.path.join(HOME, ".config")

    merge("claude", os.path.join(HOME, ".claude", "settings.json"),
          [("UserPromptSubmit", None), ("PreToolUse", "*"), ("PostToolUse", "*"), ("Notification", None),
           ("Stop", None)], 10, {}, not REMOVE)
    merge("codex", os.path.join(codex_home, "hooks.json"),
          [(e, None) for e in ("UserPromptSubmit", "PreToolUse", "PermissionRequest", "PostToolUse", "Stop",
                               "Interrupt")], 10, {},
          not REMOVE and present("codex", codex_home))
    merge("gemini", os.path.join(gemini_home, ".gemini", "settings.json"),
          [(e, None) for e in ("BeforeAgent", "BeforeTool", "AfterTool", "Notification", "AfterAgent")],
          10000, {"name": "corvella"},
          not REMOVE and present("gemini", os.path.join(gemini_home, ".gemini")))

    plugin_file = os.path.join(config_home, "opencode", "plugins", "corvella.js")
    shipped = os.path.join(HOME, ".corvella", "opencode-plugin.js")
    opencode = present("opencode", os.path.join(config_home, "opencode"))
    if not REMOVE and opencode and os.path.exists(shipped):
        with open(shipped, encoding="utf-8") as f:
            write_atomic(plugin_file, f.read())
        print("[Corvella] opencode plugin installed:", plugin_file)
    elif os.path.exists(plugin_file):
        os.unlink(plugin_file)
        print("[Corvella] opencode plugin removed:", plugin_file)
    try:
        os.unlink(shipped)
    except OSError:
        pass


main()
