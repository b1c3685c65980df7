import { cleanup, fireEvent, render } from '@testing-library/react';
import { createRoot } from 'react-dom/client';
import { useState } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { useStore } from '../app/main_store';
import { ChatMarkdown } from '../features/assistant/chat_markdown';
import { loadMessages } from '../i18n/translate';
import { drawRootGone, PanelBoundary, WindowBoundary } from './panel_boundary';

let quiet: ReturnType<typeof vi.spyOn>;
beforeAll(async () => {
  await loadMessages('en');
});
beforeEach(() => {
  quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
  useStore.setState({ locale: 'en' });
});
afterEach(() => {
  cleanup();
  quiet.mockRestore();
  useStore.getState().hideToast();
});

function deep(n: number): number {
  return n <= 0 ? 0 : 1 + deep(n - 1);
}

// Every kind of thing a drawing can throw, and what the person is shown of it.
const failures: Array<{ name: string; raise: () => never; shown: RegExp }> = [
  {
    name: 'an Error',
    raise: () => {
      throw new Error('boom');
    },
    shown: /Error: boom/,
  },
  {
    name: 'a TypeError',
    raise: () => {
      throw new TypeError("cannot read 'x'");
    },
    shown: /TypeError: cannot read 'x'/,
  },
  {
    name: 'a string',
    raise: () => {
      throw 'plain text';
    },
    shown: /plain text/,
  },
  {
    name: 'an object',
    raise: () => {
      throw { code: 7 };
    },
    shown: /\[object Object\]/,
  },
  {
    name: 'a long message',
    raise: () => {
      throw new Error('x'.repeat(5000));
    },
    shown: /x{100}…$/,
  },
  {
    name: 'a blown stack',
    raise: () => {
      deep(1e7);
      throw new Error('the stack held');
    },
    shown: /RangeError|the stack held/,
  },
];

describe('a panel that fails', () => {
  for (const failure of failures) {
    test(`shows what failed, keeps its neighbours, and reopens: ${failure.name}`, () => {
      let broken = true;
      const Panel = () => {
        if (broken) failure.raise();
        return <div>panel works</div>;
      };
      const view = render(
        <div>
          <PanelBoundary show name="Sidebar">
            <Panel />
          </PanelBoundary>
          <div>neighbour</div>
        </div>,
      );
      const alert = view.getByRole('alert');
      expect(alert.textContent).toContain('“Sidebar” stopped because of an error.');
      expect(alert.querySelector('.panel-failed-error')?.textContent).toMatch(failure.shown);
      expect(view.getByText('neighbour')).toBeTruthy();
      // Reopened while still broken: it fails again, and says so again.
      fireEvent.click(view.getByRole('button', { name: 'Reopen' }));
      expect(view.getByRole('alert')).toBeTruthy();
      broken = false;
      fireEvent.click(view.getByRole('button', { name: 'Reopen' }));
      expect(view.queryByRole('alert')).toBeNull();
      expect(view.getByText('panel works')).toBeTruthy();
      view.unmount();
    });
  }

  test('a reopened panel starts afresh, without the state it failed with', () => {
    const Counter = () => {
      const [n, setN] = useState(0);
      if (n === 2) throw new Error('two');
      return <button onClick={() => setN(n + 1)}>count {n}</button>;
    };
    const view = render(
      <PanelBoundary show name="Panel">
        <Counter />
      </PanelBoundary>,
    );
    fireEvent.click(view.getByText('count 0'));
    fireEvent.click(view.getByText('count 1'));
    fireEvent.click(view.getByRole('button', { name: 'Reopen' }));
    expect(view.getByText('count 0')).toBeTruthy();
    view.unmount();
  });

  test('an answer of deeply nested lists leaves the window working around the panel', async () => {
    const view = render(
      <div>
        <PanelBoundary show name="AI assistant">
          <div className="answer">
            <ChatMarkdown text={'- '.repeat(10000) + 'deep'} />
          </div>
        </PanelBoundary>
        <div>terminals</div>
      </div>,
    );
    // However the markup fares, the panel ends with the answer drawn (as a
    // list, or flat past the nesting the chat formats) or with what failed,
    // and the rest of the window stays.
    await vi.waitFor(
      () =>
        expect(
          view.queryByRole('alert') ??
            (view.container.querySelector('.answer')?.textContent?.includes('deep') || null),
        ).not.toBeNull(),
      { timeout: 60000, interval: 50 },
    );
    expect(view.getByText('terminals')).toBeTruthy();
    view.unmount();
  }, 120000);
});

describe('a window whose page fails', () => {
  for (const failure of failures) {
    test(`offers its reload rather than a blank: ${failure.name}`, () => {
      const Broken = () => failure.raise();
      const view = render(
        <WindowBoundary>
          <Broken />
        </WindowBoundary>,
      );
      expect(view.getByRole('alert').textContent).toContain('could not recover');
      expect(view.getByRole('alert').querySelector('.panel-failed-error')?.textContent).toMatch(
        failure.shown,
      );
      expect(view.getByRole('button', { name: 'Reload window' })).toBeTruthy();
      view.unmount();
    });
  }

  test('a root that is gone is drawn again without React, with the reload', async () => {
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host, {
      onUncaughtError: (error) => setTimeout(() => drawRootGone(host, error), 0),
    });
    const Broken = (): never => {
      throw new Error('past every boundary');
    };
    // Outside act, as in the page: act would hand the failure to the test.
    root.render(<Broken />);
    await vi.waitFor(() => expect(host.querySelector('[role=alert]')).not.toBeNull(), { timeout: 60000 });
    expect(host.textContent).toContain('past every boundary');
    expect(host.querySelector('button')?.textContent).toBe('Reload window');
    // Drawn once, however often it is asked.
    drawRootGone(host, new Error('again'));
    expect(host.querySelectorAll('[role=alert]').length).toBe(1);
    host.remove();
  });
});
