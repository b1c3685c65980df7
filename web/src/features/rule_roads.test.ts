// @vitest-environment node
// Whether a line asks, and money against a threshold, each have one function;
// a source that reads the question table's marks and closers, or compares
// dollars against a share in floating point, is a second rule that drifts.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, test } from 'vitest';

const ROOT = join(__dirname, '..', '..', '..');

function files(dir: string, ext: RegExp): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory())
      return entry.name === 'generated' || entry.name === 'node_modules' ? [] : files(path, ext);
    return ext.test(entry.name) && !/(\.test\.tsx?|_test\.cpp)$/.test(entry.name) ? [path] : [];
  });
}

const web = files(join(ROOT, 'web', 'src'), /\.tsx?$/);
const cpp = files(join(ROOT, 'src'), /\.(cpp|hpp)$/);
const read = (path: string) => readFileSync(path, 'utf8');
const where = (paths: string[]) => paths.map((p) => relative(ROOT, p)).sort();

describe('one road for each rule', () => {
  test("the question table's marks and closers are read by the line rule alone, on both sides", () => {
    expect(where(web.filter((p) => /\bQUESTION_(?:MARKS|TAIL)\b/.test(read(p))))).toEqual([
      'web/src/features/agents/question_line.ts',
    ]);
    expect(where(cpp.filter((p) => /\bquestion_(?:marks|tail_pattern)\(/.test(read(p))))).toEqual([
      'src/coord/pane_question.cpp',
      'src/coord/question_shapes.hpp',
    ]);
  });

  test('the kinds of address opened are named by the link table alone, on both sides', () => {
    // A list of schemes to open: mail or telephone ones beside the web's,
    // or a page reading an address's scheme to decide.
    const SCHEME_LIST = /['"](?:mailto|tel):['"]|new URL\([^)]*\)\.protocol/;
    expect(where([...web, ...cpp].filter((p) => SCHEME_LIST.test(read(p))))).toEqual([]);
  });

  test("the agent's own folder is read by one function (the conversation reader locates its file by it too)", () => {
    expect(where(web.filter((p) => /agentSession[?!]?\.cwd\b/.test(read(p))))).toEqual([
      'web/src/features/relay/relay.ts',
      'web/src/features/tabs/coord_names.ts',
    ]);
  });

  test('no source compares money with a share of a cap in floating point', () => {
    const FLOAT_SHARE =
      /(?:cost|spent|usd)\w*\s*(?:>=|>|<=|<)\s*(?:[\w.]+\s*\*\s*)?0?\.\d|(?:cap|budget)\w*\s*\*\s*0?\.\d/i;
    expect(where(web.filter((p) => FLOAT_SHARE.test(read(p))))).toEqual([]);
  });

  test('a row of tabs is scrolled to show a tab by the keep-visible rule alone', () => {
    // A second road (a scroll into view, a hand-set offset) would not know
    // the arrows take their room from the strip.
    const tabs = web.filter((p) => p.includes(join('features', 'tabs')));
    expect(where(tabs.filter((p) => /scrollIntoView|scroll(?:Left|Top)\s*=[^=]/.test(read(p))))).toEqual([
      'web/src/features/tabs/keep_visible.ts',
    ]);
  });

  test("a pane's start folder is set, and its bytes read, by the folder rule alone", () => {
    // Set as text alone, a folder whose name is not UTF-8 would open the
    // shell in the home folder; the twin is written and read in one place.
    const SETS = /\.launchCwd\s*=(?!=)|[{,]\s*launchCwd\s*:|\blaunchCwdBytes\b|\bcwdBytes\b/;
    expect(where(web.filter((p) => SETS.test(read(p))))).toEqual([
      'web/src/api/records.ts',
      'web/src/features/coord/coord_spawn.ts',
      'web/src/features/tabs/pane_folder.ts',
      'web/src/features/tabs/snapshot.ts',
      'web/src/shell/open_cwd.ts',
      'web/src/store/tab_types.ts',
    ]);
  });

  test("a pane's folder is not read by hand where a pane opens in it", () => {
    // "cwd || launchCwd" is the folder's text alone: fine to show, compare
    // or type, but a helper, split or tab opened in it that way loses the
    // bytes of a name that is not UTF-8 (paneFolderOf keeps them). The list
    // only shrinks: a new place that needs the folder takes paneFolderOf.
    const BY_HAND = /\.cwd\s*(\|\||\?\?)[^;]*\.launchCwd|launchCwd\s*(\|\||\?\?)[^;]*\.cwd\b/;
    expect(where(web.filter((p) => BY_HAND.test(read(p))))).toEqual([
      'web/src/features/assistant/tool_handler_kit.ts',
      'web/src/features/assistant/tool_handlers.ts',
      'web/src/features/assistant/tool_handlers_commands.ts',
      'web/src/features/assistant/tool_handlers_fanout.ts',
      'web/src/features/assistant/tool_handlers_files.ts',
      'web/src/features/assistant/tool_handlers_tabs.ts',
      'web/src/features/fanout/checkpoints.ts',
      'web/src/features/fanout/fanout_store.ts',
      'web/src/features/fork/fork_request.ts',
      'web/src/features/github/cleanup_lines.ts',
      'web/src/features/github/github_store.ts',
      'web/src/features/palette/snippet_bar.tsx',
      'web/src/features/peers/peer_helpers.ts',
      'web/src/features/sessions/agents_view.tsx',
      'web/src/features/sessions/sessions_view.tsx',
      'web/src/features/snippets/snippet_run.ts',
      'web/src/features/tabs/coord_names.ts',
      'web/src/features/tabs/restore.ts',
      'web/src/features/tabs/tab_button.tsx',
      'web/src/features/tabs/tab_look.ts',
      'web/src/features/tabs/tab_menus.tsx',
      'web/src/features/tabs/tab_slice.ts',
      'web/src/features/terminal/pane_toolbar.tsx',
      'web/src/features/usage/usage_open.ts',
      'web/src/features/workspaces/projects_section.tsx',
      'web/src/features/workspaces/workspace_ops.ts',
      'web/src/features/worktree/worktree_modal.tsx',
    ]);
  });

  test("the daemon's session list is read where a session's folder keeps its bytes", () => {
    // A session is taken back in its folder through savedFolderOf (the
    // adoption takes the listed record whole); the restore reads ids alone
    // and the settings page counts them.
    expect(where(web.filter((p) => /\bdaemonSessions\(\)/.test(read(p))))).toEqual([
      'web/src/features/daemon/daemon_actions.ts',
      'web/src/features/settings/section_startup.tsx',
      'web/src/features/tabs/restore.ts',
    ]);
    expect(where(web.filter((p) => /\badoptDaemonSession\([^)]*\.cwd\b/.test(read(p))))).toEqual([]);
  });
});
