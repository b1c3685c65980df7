import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import en from '../../i18n/catalogues/en';
import ja from '../../i18n/catalogues/ja';
import ko from '../../i18n/catalogues/ko';
import zh from '../../i18n/catalogues/zh';
import { READ_TOOLS, RISKY_TOOLS, TOOL_ACTS, TOOL_DEFS } from './tool_defs';

const byName = new Map(TOOL_DEFS.map((d) => [d.name, d]));
const propsOf = (name: string) =>
  byName.get(name)!.inputSchema.properties as Record<string, Record<string, unknown>>;

describe('the tool catalogue', () => {
  test('holds 139 distinct tools, and the name sets only name them', () => {
    expect(TOOL_DEFS).toHaveLength(139);
    expect(byName.size).toBe(139);
    for (const name of [...READ_TOOLS, ...RISKY_TOOLS]) expect(byName.has(name), name).toBe(true);
  });

  test('names the coordination op of every tool; reading is none', () => {
    expect(Object.keys(TOOL_ACTS).sort()).toEqual([...byName.keys()].sort());
    for (const name of READ_TOOLS) expect(TOOL_ACTS[name], name).toBe('none');
    const some: [string, string][] = [
      ['send_to_pane', 'prompt'],
      ['answer_waiting', 'prompt'],
      ['install_missing', 'prompt'],
      ['queue_resolve', 'prompt'],
      ['spawn_agent', 'spawn'],
      ['fanout', 'spawn'],
      ['cleanup_worktrees', 'spawn'],
      ['close_tabs', 'close'],
      ['set_broadcast', 'broadcast'],
      ['sftp_mkdir', 'send'],
      ['transfer_file', 'send'],
      ['sftp_download', 'fetch'],
      ['link_tabs', 'link'],
      ['open_project', 'openProject'],
      ['delete_server', 'app'],
      ['set_settings', 'app'],
      ['split_pane', 'none'],
    ];
    for (const [name, act] of some) expect(TOOL_ACTS[name], name).toBe(act);
  });

  test('every definition is an MCP tool whose top level admits only its own arguments', () => {
    let withoutArgs = 0;
    for (const d of TOOL_DEFS) {
      expect(Object.keys(d), d.name).toEqual(['name', 'description', 'inputSchema']);
      expect(d.name, d.name).toMatch(/^[a-z]+(_[a-z]+)*$/);
      expect(d.description.trim().length, d.name).toBeGreaterThan(10);
      const s = d.inputSchema;
      expect(s.type).toBe('object');
      expect(s.additionalProperties).toBe(false);
      expect(Array.isArray(s.required)).toBe(true);
      const names = Object.keys(s.properties);
      for (const r of s.required) expect(names, `${d.name}.${r}`).toContain(r);
      for (const [arg, prop] of Object.entries(s.properties as Record<string, Record<string, unknown>>)) {
        expect(['string', 'number', 'boolean', 'array', 'object'], `${d.name}.${arg}`).toContain(prop.type);
        // only the top level shuts out unknown members
        expect(prop.additionalProperties, `${d.name}.${arg}`).toBeUndefined();
        if (prop.type === 'array') expect(prop.items, `${d.name}.${arg}`).toBeDefined();
      }
      if (names.length === 0) withoutArgs++;
    }
    expect(withoutArgs).toBe(19);
  });

  test('tab is optional exactly where the tool has a default for it', () => {
    const optionalTab = TOOL_DEFS.filter(
      (d) => 'tab' in d.inputSchema.properties && !d.inputSchema.required.includes('tab'),
    )
      .map((d) => d.name)
      .sort();
    expect(optionalTab).toEqual(
      [
        'split_pane',
        'pause_talk',
        'resume_talk',
        'show_changes',
        'list_changes',
        'comment_and_send',
        'revert_file',
        'commit_changes',
        'queue_add',
        'queue_pause',
        'list_issues',
        'start_from_issue',
        'stop_talk',
        'clear_talk',
      ].sort(),
    );
    expect(byName.get('split_pane')!.inputSchema.required).toEqual(['dir']);
  });

  test('the arguments that shape a call carry their forms', () => {
    expect(propsOf('fanout').agents).toMatchObject({ type: 'array', items: { type: 'string' } });
    expect(propsOf('add_automation').days).toMatchObject({ type: 'array', items: { type: 'number' } });
    expect(propsOf('split_pane').dir).toMatchObject({ type: 'string', enum: ['right', 'down'] });
    expect(propsOf('handoff').lead).toEqual({
      type: 'object',
      properties: expect.objectContaining({ tab: expect.anything() }),
      required: ['tab'],
    });
    expect(propsOf('ask_user').options).toMatchObject({
      type: 'array',
      items: { type: 'object', required: ['id', 'label'] },
    });
    expect(propsOf('comment_and_send').comments).toMatchObject({
      items: { required: ['file', 'line', 'text'], properties: { side: { enum: ['new', 'old'] } } },
    });
    expect(propsOf('edit_server').changes.type).toBe('object');
    expect(propsOf('read_pane').tab.description).toBe(
      'Which tab: its name, its short id (from list_tabs), or "current" for the tab the person is looking at.',
    );
  });

  test('the descriptions announce what is asked first and keep secrets out of the chat', () => {
    const text = (n: string) => byName.get(n)!.description;
    for (const n of [
      'set_settings',
      'import_ssh_config',
      'add_snippet',
      'add_automation',
      'transfer_file',
      'send_file_to_server',
      'edit_server',
      'edit_snippet',
      'edit_automation',
    ])
      expect(text(n), n).toContain('(asked first)');
    expect(text('send_to_pane')).toContain('(always asked first)');
    expect(text('send_to_pane')).toContain('never shell commands');
    expect(text('revert_file')).toContain('Cannot be undone.');
    expect(text('add_server')).toContain('never in the chat, never as an argument');
    expect(text('run_recipe')).toContain('Do not wrap it in propose_plan.');
  });

  test('every tool named in the standing instructions of a chat is in the catalogue', () => {
    // The instructions are the program's own text, handed to each chat at its start.
    const source = readFileSync(join(__dirname, '../../../../src/assistant/prompt.cpp'), 'utf8');
    const prompt = source.slice(source.indexOf('R"prompt(') + 9, source.indexOf(')prompt"'));
    expect(prompt).toMatch(/^You are the assistant/);
    // Tool names are snake_case; help and handoff are the two one-word tools it names.
    const named = new Set([...prompt.matchAll(/\b[a-z]+(?:_[a-z]+)+\b/g)].map((m) => m[0]));
    expect([...named]).toEqual(expect.arrayContaining(['ask_user', 'send_to_pane', 'propose_plan']));
    for (const name of [...named, 'help', 'handoff']) expect(byName.has(name), name).toBe(true);
  });

  test('every tool has its one-line title in every language, with a place for its target only there', () => {
    const names = TOOL_DEFS.map((d) => `assistant.do.${d.name}`).sort();
    for (const [lang, catalogue] of Object.entries({ en, ko, ja, zh })) {
      const keys = Object.keys(catalogue)
        .filter((k) => k.startsWith('assistant.do.'))
        .sort();
      expect(keys, lang).toEqual(names);
      for (const key of keys) {
        expect(catalogue[key].trim().length, `${lang} ${key}`).toBeGreaterThan(0);
        expect(catalogue[key].includes('{what}'), `${lang} ${key}`).toBe(en[key].includes('{what}'));
      }
    }
  });
});
