import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { ChangelogDialog, UpdatedBanner } from './release_notes_view';

const list = (n: number) =>
  JSON.stringify({
    releases: Array.from({ length: n }, (_, i) => ({
      version: `2.${40 - i}.0`,
      changelog: `line ${i}\nmore`,
    })),
  });

async function open(fetchList: () => Promise<string>, locale = 'en') {
  const view = render(<ChangelogDialog locale={locale} fetchList={fetchList} onClose={() => {}} />);
  await act(async () => {});
  return view;
}

afterEach(() => {
  cleanup();
  useStore.getState().setJustUpdated(null);
  useStore.getState().toggleChangelog(false);
});

describe('release-notes dialog', () => {
  test('pages 15 releases as 3, 13, 15 and keeps the first text whole', async () => {
    const view = await open(() => Promise.resolve(list(15)));
    const versions = () => view.container.querySelectorAll('.changelog-version').length;
    expect(versions()).toBe(3);
    expect(view.container.querySelectorAll('.changelog-text.cut')).toHaveLength(2);
    fireEvent.click(view.getByText('Show older (12 more)'));
    expect(versions()).toBe(13);
    fireEvent.click(view.getByText('Show older (2 more)'));
    expect(versions()).toBe(15);
    expect(view.queryByText(/Show older/)).toBeNull();
    // A click expands a cut text for as long as the dialog is open.
    const second = view.container.querySelectorAll('.changelog-text')[1];
    fireEvent.click(second);
    expect(second.classList.contains('cut')).toBe(false);
  });

  test.each([
    ['a failed call', () => Promise.reject(new Error('offline')), "Couldn't load release notes."],
    ['text that is not JSON', () => Promise.resolve('<html>'), "Couldn't load release notes."],
    ['an empty list', () => Promise.resolve('{"releases":[]}'), 'No entries.'],
    ['a list that is not an array', () => Promise.resolve('{"releases":7}'), 'No entries.'],
  ])('%s', async (_name, fetchList, text) => {
    const view = await open(fetchList);
    expect(view.getByText(text)).toBeTruthy();
  });

  test('speaks Korean in a Korean window', async () => {
    const view = await open(() => Promise.resolve(list(4)), 'ko');
    expect(view.getByText('변경 내역')).toBeTruthy();
    expect(view.getByText('이전 내역 더 보기 (1개 남음)')).toBeTruthy();
  });
});

describe('updated banner', () => {
  test('"What\'s new" opens the notes and clears the banner; × only clears it', () => {
    useStore.setState({ locale: 'en' });
    useStore.getState().setJustUpdated('2.41.0');
    const view = render(<UpdatedBanner />);
    expect(view.getByText('Updated to v2.41.0')).toBeTruthy();
    fireEvent.click(view.getByText("What's new"));
    expect(useStore.getState().changelogOpen).toBe(true);
    expect(useStore.getState().justUpdatedTo).toBeNull();

    useStore.getState().toggleChangelog(false);
    act(() => useStore.getState().setJustUpdated('2.41.0'));
    fireEvent.click(view.getByLabelText('Dismiss'));
    expect(useStore.getState().justUpdatedTo).toBeNull();
    expect(useStore.getState().changelogOpen).toBe(false);
  });
});
