import { render } from '@testing-library/react';
import { beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { loadMessages } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import { ReportDialog } from './report_dialog';
import { useReport } from './report_store';

beforeAll(() => loadMessages('en'));
beforeEach(() => useStore.setState({ locale: 'en' }));

function show(state: Partial<ReturnType<typeof useReport.getState>>) {
  useReport.setState({
    open: true,
    kind: 'today',
    loading: false,
    data: null,
    markdown: '',
    error: null,
    ...state,
  });
  return render(<ReportDialog />);
}

describe('work report dialog', () => {
  test('renders headings, lists, bold and code as elements, and markup from titles as text', () => {
    const view = show({
      markdown:
        '# What got done\n\nPeriod: x\n\n### ✅ <img src=x onerror=alert(1)>\n- Where: **This PC** · `/w`\n- plain\n',
    });
    const page = view.container.querySelector('.report-page')!;
    expect([...page.children].map((c) => c.tagName)).toEqual(['H1', 'P', 'H3', 'UL']);
    expect(page.querySelector('h3')?.textContent).toBe('✅ <img src=x onerror=alert(1)>');
    expect(page.querySelector('img')).toBeNull();
    expect(page.querySelector('li strong')?.textContent).toBe('This PC');
    expect(page.querySelector('li code')?.textContent).toBe('/w');
    expect(page.querySelectorAll('li')).toHaveLength(2);
    view.unmount();
  });

  test.each([
    [{ loading: true }, 'Gathering conversations and changes…'],
    [{ error: 'broke' }, "Couldn't make the report — broke"],
  ])('shows %o as its status line', (state, line) => {
    const view = show(state);
    expect(view.getByText(line)).toBeTruthy();
    const tabs = [...view.container.querySelectorAll('[role=tab]')].map((b) => b.textContent);
    expect(tabs).toEqual(['Today', 'Yesterday', 'Last 7 days']);
    view.unmount();
  });
});
