import { beforeAll, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import { TOOL_DEFS } from './tool_defs';
import { confirmDecision, TARGET_KEYS } from './tool_policy';
import { toolSummary } from './tool_runner';

beforeAll(async () => {
  await loadMessages('en');
  useStore.setState({ locale: 'en' as never });
});

// Every tool with a distinct value in every argument of the target table it has.
const CASES = TOOL_DEFS.map((d) => {
  const props = Object.entries(d.inputSchema.properties ?? {});
  const targets = props.map(([k]) => k).filter((k) => TARGET_KEYS.has(k));
  return [d.name, targets] as const;
}).filter(([, targets]) => targets.length > 0);

describe('a call names every target it acts on', () => {
  test.each(CASES)('%s shows %j', (tool, targets) => {
    const args = Object.fromEntries(targets.map((k) => [k, `<${k}-value>`]));
    const summary = toolSummary(tool, args);
    for (const k of targets) expect(summary, summary).toContain(`<${k}-value>`);
  });
});

describe('a step that removes or unlinks', () => {
  test.each(['remove_pc', 'unlink_tab'])('%s asks at its call, even as an approved step', (tool) => {
    for (const setting of ['never', 'risky', 'always'])
      expect(
        confirmDecision({ tool, setting, facts: {}, inPlan: true, act: 'app', gate: 'allow' }).kind,
      ).toBe('ask');
  });
});
