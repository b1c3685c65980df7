import { cleanup, render } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeAll, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import { ServerCard } from './server_card';
import { useSidebar } from './sidebar_state';

// The feature's style sheet as rules: each selector list with its declarations.
function rules(css: string): Array<{ selector: string; body: string }> {
  const out: Array<{ selector: string; body: string }> = [];
  const plain = css.replace(/\/\*[\s\S]*?\*\//g, '');
  for (const m of plain.matchAll(/([^{}]+)\{([^{}]*)\}/g)) out.push({ selector: m[1].trim(), body: m[2] });
  return out;
}

const initial = useStore.getState();
beforeAll(() => loadMessages('en'));
afterEach(() => {
  cleanup();
  useSidebar.setState({ card: null });
  useStore.setState(initial, true);
});

describe('the hover card', () => {
  test.each([true, false])(
    'opened from the rail (%s) takes no height from the rules of the rail itself',
    (rail) => {
      useStore.setState({
        locale: 'en',
        servers: [{ id: 's1', name: 'web', host: 'web.example', kind: 'ssh' }],
      });
      useSidebar.setState({ card: { id: 's1', x: 40, y: 100, rail } });
      const view = render(<ServerCard />);
      const card = view.container.querySelector('.srv-card')!;
      expect(card).not.toBeNull();
      const css = readFileSync(join(__dirname, 'servers.css'), 'utf8');
      const sizing = rules(css)
        .filter(({ selector }) => !selector.startsWith('@') && card.matches(selector))
        .filter(({ body }) => /(^|[;\s])height\s*:/.test(body))
        .map(({ selector }) => selector);
      expect(sizing).toEqual([]);
    },
  );
});
