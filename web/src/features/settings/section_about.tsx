import { useEffect, useState } from 'react';
import { appVersion } from '../../ipc/app_info';
import { backendApi } from '../../ipc/backend_api';
import { openUrl } from '../../ipc/shell_dialogs';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { normalizeUsageStats, resetSettingsRecord } from '../../store/settings_rules';
import { askConfirm } from '../../ui/question_cards';
import { BundleDialog, type BundleMode } from './bundle_dialog';
import { Heading, Hint, Row, Select, SwitchRow, update, useShownSettings } from './controls';
import { checkForUpdateNow } from '../updates/update_wiring';
import { errorText, toast } from './panel_toasts';
import { SITE_URL } from './section_coordination';
import { UsagePayload, UsageSendsList } from '../stats/usage_explain';
import { asSeen } from '../../ui/shown_text';

const MAKER_URL = 'https://corvella.dev/about';
const BLOG_URL = 'https://corvella.dev/blog';

const open = (url: string) => openUrl(url).catch((err) => toast(errorText(err), 6000));

export function contactUrl(version: string): string {
  return `${SITE_URL}/contact?${new URLSearchParams({ v: version, from: 'app' })}`;
}

async function resetSettings(t: (k: string) => string) {
  if (!(await askConfirm(t('settings.resetConfirm')))) return;
  update(resetSettingsRecord(useStore.getState().themeId));
  toast(t('settings.resetDone'), 4000, 'success');
}

function useAnswer<T>(ask: () => Promise<T>): T | null {
  const [value, setValue] = useState<T | null>(null);
  useEffect(() => {
    let live = true;
    ask().then(
      (v) => live && setValue(v),
      // Failures keep what was shown; there is nothing to say about them.
      () => {},
    );
    return () => {
      live = false;
    };
    // Asked once per opening of the panel.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return value;
}

export function AboutSection() {
  const t = useTranslate();
  const s = useShownSettings();
  const version = useAnswer(appVersion);
  const path = useAnswer(() => backendApi.configPath());
  const [bundle, setBundle] = useState<BundleMode | null>(null);
  const stats = normalizeUsageStats(s.usageStats);
  const openConfig = (reveal: boolean) =>
    backendApi.openConfig(reveal).catch((err) => toast(errorText(err), 6000));
  return (
    <>
      <div className="about-head">
        <div className="about-name">
          Corvella <small>코르벨라</small>
        </div>
        <p>{t('settings.aboutText')}</p>
        {version && <span className="about-version">v{version}</span>}
        <div className="about-buttons">
          <button type="button" className="btn" onClick={() => void checkForUpdateNow(useStore, false)}>
            {t('about.checkUpdates')}
          </button>
          <button type="button" className="btn" onClick={() => useStore.getState().toggleChangelog(true)}>
            {t('about.releaseNotes')}
          </button>
        </div>
      </div>
      <SwitchRow
        k="updateCheckOnStart"
        mode="unlessFalse"
        label="settings.updateOnStart"
        hint="settings.updateOnStartHint"
      />
      <button
        type="button"
        className="btn wide about-manual"
        title={`${SITE_URL}/guide/getting-started`}
        onClick={() => open(`${SITE_URL}/guide/getting-started`)}
      >
        📖 {t('about.manual')} <small>{t('about.manualSub')}</small> ↗
      </button>
      <div className="about-links">
        <button type="button" className="link-btn" onClick={() => open(contactUrl(version ?? ''))}>
          ✉ {t('about.feedback')} ↗
        </button>
        <button type="button" className="link-btn" onClick={() => open(BLOG_URL)}>
          ✎ {t('about.blog')} ↗
        </button>
      </div>
      <Heading text={t('telemetry.settingTitle')} />
      <Row label={t('telemetry.settingLabel')}>
        <Select
          dataKey="usageStats"
          value={stats === 'ask' ? '' : stats}
          choices={[
            ...(stats === 'ask' ? [{ value: '', label: 'telemetry.undecided', disabled: true }] : []),
            { value: 'on', label: 'telemetry.send' },
            { value: 'off', label: 'telemetry.dontSend' },
          ]}
          onChange={(v) => (v === 'on' || v === 'off') && update({ usageStats: v })}
        />
      </Row>
      <Hint text={t('telemetry.settingHint')} />
      <div className="setting-hint usage-stats-explain">
        <UsageSendsList />
        <UsagePayload />
      </div>
      <Heading text={t('about.madeBy')} />
      <button type="button" className="btn wide about-maker" onClick={() => open(MAKER_URL)}>
        Corvella <small>{t('about.siteSub')}</small> <small>{MAKER_URL}</small>
      </button>
      <Heading text={t('settings.configFile')} />
      <Row label={<code title={asSeen(path) ?? undefined}>{asSeen(path) ?? '…'}</code>}>
        <button type="button" className="btn" disabled={!path} onClick={() => void openConfig(false)}>
          {t('settings.configOpen')}
        </button>
        <button type="button" className="btn" disabled={!path} onClick={() => void openConfig(true)}>
          {t('settings.configReveal')}
        </button>
      </Row>
      <Hint text={t('settings.configHint')} />
      <Heading text={t('transfer.section')} />
      <div className="about-buttons">
        <button type="button" className="btn" data-bundle="export" onClick={() => setBundle('export')}>
          {t('transfer.exportTitle')}
        </button>
        <button type="button" className="btn" data-bundle="import" onClick={() => setBundle('import')}>
          {t('transfer.importTitle')}
        </button>
      </div>
      <Hint text={t('transfer.sectionHint')} />
      <Heading text={t('settings.resetTitle')} />
      <button type="button" className="btn danger" onClick={() => void resetSettings(t)}>
        {t('settings.resetTitle')}
      </button>
      <Hint text={t('settings.resetHint')} />
      {bundle && <BundleDialog mode={bundle} onClose={() => setBundle(null)} />}
    </>
  );
}
