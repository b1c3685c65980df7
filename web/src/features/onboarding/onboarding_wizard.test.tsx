import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { installFakeBackend, type FakeBackend } from '../../testing/fake_backend';
import { useStore } from '../../app/main_store';
import { OnboardingWizard } from './onboarding_wizard';

let backend: FakeBackend;

beforeEach(() => {
  localStorage.clear();
  backend = installFakeBackend();
  useStore.setState({ locale: 'ko' });
  act(() => useStore.getState().toggleOnboard(true));
});

afterEach(() => {
  cleanup();
  backend.uninstall();
  useStore.getState().hideToast();
});

const step = (view: ReturnType<typeof render>) =>
  view.container.querySelector('.onboard-step')?.getAttribute('data-step');
const lit = (view: ReturnType<typeof render>) =>
  [...view.container.querySelectorAll('.onboard-dot')].findIndex((d) => d.classList.contains('lit'));

describe('first-run wizard', () => {
  test('walks four steps with Back from the second on, and Get started closes it for good', () => {
    const view = render(<OnboardingWizard />);
    expect(step(view)).toBe('1');
    expect(view.queryByText('이전')).toBeNull();
    for (const want of ['2', '3', '4']) {
      fireEvent.click(view.getByText('다음'));
      expect(step(view)).toBe(want);
      expect(lit(view)).toBe(Number(want) - 1);
    }
    fireEvent.click(view.getByText('이전'));
    expect(step(view)).toBe('3');
    fireEvent.click(view.getByText('다음'));
    expect(view.queryByText('다음')).toBeNull();
    fireEvent.click(view.getByText('시작하기'));
    expect(useStore.getState().onboardOpen).toBe(false);
    expect(localStorage.getItem('corvella.onboarded')).toBe('1');
    expect(view.container.querySelector('.onboard-card')).toBeNull();
  });

  test("the welcome step draws the program's own icon", () => {
    const view = render(<OnboardingWizard />);
    const icon = view.container.querySelector('.onboard-step svg.onboard-icon');
    expect(icon).not.toBeNull();
    // The desktop icon's drawing, shape for shape.
    const desktop = readFileSync(join(__dirname, '../../../../src/shell/program/corvella.svg'), 'utf8');
    const shapes = (markup: string) =>
      [...markup.matchAll(/<(rect|path)\b[^>]*?(?: d="([^"]*)")?[^>]*>/g)].map(
        (m) => m[0].match(/ d="([^"]*)"/)?.[1] ?? m[1],
      );
    expect(shapes(icon!.outerHTML)).toEqual(shapes(desktop));
  });

  test('Skip closes it and marks the window onboarded', () => {
    const view = render(<OnboardingWizard />);
    fireEvent.click(view.getByText('건너뛰기'));
    expect(useStore.getState().onboardOpen).toBe(false);
    expect(localStorage.getItem('corvella.onboarded')).toBe('1');
  });

  test.each([
    {
      name: 'hosts imported: on to the hooks step',
      answer: () => 3,
      step: '3',
      toast: '서버 3개를 가져왔습니다',
    },
    { name: 'none imported: stays on connect', answer: () => 0, step: '2', toast: '서버 0개를 가져왔습니다' },
    {
      name: 'a failure is shown and the wizard stays',
      answer: () => {
        throw new Error('no ~/.ssh/config');
      },
      step: '2',
      toast: 'no ~/.ssh/config',
    },
  ])('import from ~/.ssh/config — $name', async ({ answer, step: want, toast }) => {
    backend.on('import_ssh_config', answer);
    const loadConfig = vi.spyOn(useStore.getState(), 'loadConfig').mockResolvedValue();
    const view = render(<OnboardingWizard />);
    fireEvent.click(view.getByText('다음'));
    await act(async () => {
      fireEvent.click(view.getByText('~/.ssh/config 가져오기'));
    });
    await act(async () => {});
    expect(backend.callsOf('import_ssh_config')[0]).toMatchObject({ aliases: null });
    expect(step(view)).toBe(want);
    expect(useStore.getState().toastMsg).toContain(toast);
    expect(useStore.getState().onboardOpen).toBe(true);
    loadConfig.mockRestore();
  });
});
