// The first-run wizard: four steps that greet a new user and offer the
// first connection. Closing it by any road marks the window as onboarded.

import { useState } from 'react';
import { backendApi } from '../../ipc/backend_api';
import { translate } from '../../i18n/translate';
import { useTranslate } from '../../ui/use_translate';
import { ProgramIcon } from '../../ui/program_icon';
import { useStore } from '../../store/main_access';
import { asSeen } from '../../ui/shown_text';
import './onboarding.css';
import { useFocusReturn } from '../../ui/focus_return';

const STEPS = 4;
const HOOKS_STEP = 2;

const close = () => useStore.getState().toggleOnboard(false);

/** Imports every host of ~/.ssh/config; answers whether any came in. */
export async function importFromSshConfig(): Promise<boolean> {
  const state = useStore.getState();
  try {
    const n = await backendApi.importSshConfig(null);
    await useStore.getState().loadConfig();
    state.showToast(translate(state.locale, 'ssh.imported', { n }), 4000, 'success');
    return n > 0;
  } catch (err) {
    state.showToast(err instanceof Error ? err.message : String(err), 6000, 'warn');
    return false;
  }
}

function Choice(props: { title: string; hint: string; onPick: () => void }) {
  return (
    <button type="button" className="onboard-choice" onClick={props.onPick}>
      <strong>{asSeen(props.title)}</strong>
      <span>{props.hint}</span>
    </button>
  );
}

export function OnboardingWizard() {
  const open = useStore((s) => s.onboardOpen);
  const t = useTranslate();
  const [step, setStep] = useState(0);
  useFocusReturn(open);
  if (!open) return null;

  const steps = [
    <>
      <ProgramIcon className="onboard-icon" size={48} />
      <h2>{t('onboard.welcomeT')}</h2>
      <p>{t('onboard.welcomeB')}</p>
      <ul>
        <li>{t('onboard.point1')}</li>
        <li>{t('onboard.point2')}</li>
        <li>{t('onboard.point3')}</li>
      </ul>
    </>,
    <>
      <h2>{t('onboard.connectT')}</h2>
      <p>{t('onboard.connectB')}</p>
      <div className="onboard-choices">
        <Choice
          title={t('onboard.addServer')}
          hint={t('onboard.addServerH')}
          onPick={() => {
            close();
            useStore.getState().openEditor(null);
          }}
        />
        <Choice
          title={t('onboard.importSsh')}
          hint={t('onboard.importSshH')}
          onPick={() => void importFromSshConfig().then((any) => any && setStep(HOOKS_STEP))}
        />
        <Choice
          title={t('onboard.localShell')}
          hint={t('onboard.localShellH')}
          onPick={() => {
            close();
            useStore.getState().openLocalTab(null);
          }}
        />
      </div>
    </>,
    <>
      <h2>{t('onboard.hooksT')}</h2>
      <p>{t('onboard.hooksB')}</p>
      <ol>
        <li>{t('onboard.hooks1')}</li>
        <li>
          {t('onboard.hooks2')} <kbd>Ctrl+K</kbd>
        </li>
        <li>{t('onboard.hooks3')}</li>
      </ol>
      <p className="onboard-hint">{t('onboard.hooksHint')}</p>
    </>,
    <>
      <h2>{t('onboard.tourT')}</h2>
      <dl>
        {[1, 2, 3, 4].map((i) => (
          <div key={i}>
            <dt>{t(`onboard.tour${i}T`)}</dt>
            <dd>{t(`onboard.tour${i}B`)}</dd>
          </div>
        ))}
      </dl>
    </>,
  ];
  const last = step === STEPS - 1;
  return (
    <div className="onboard-backdrop">
      <div className="onboard-card" role="dialog" aria-modal="true" aria-label={t('onboard.welcomeT')}>
        <button type="button" className="onboard-skip btn" onClick={close}>
          {t('onboard.skip')}
        </button>
        <div className="onboard-step" data-step={step + 1}>
          {steps[step]}
        </div>
        <div className="onboard-foot">
          <div className="onboard-dots">
            {steps.map((_, i) => (
              <span key={i} className={i === step ? 'onboard-dot lit' : 'onboard-dot'} />
            ))}
          </div>
          {step > 0 && (
            <button type="button" className="btn" onClick={() => setStep(step - 1)}>
              {t('onboard.back')}
            </button>
          )}
          <button type="button" className="btn primary" onClick={() => (last ? close() : setStep(step + 1))}>
            {last ? t('onboard.done') : t('onboard.next')}
          </button>
        </div>
      </div>
    </div>
  );
}
