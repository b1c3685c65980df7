import { useEffect, useState } from 'react';
import type { Project } from '../../api/records';
import { backendApi } from '../../ipc/backend_api';
import { openDialog, openUrl } from '../../ipc/shell_dialogs';
import { useTranslate } from '../../ui/use_translate';
import { useGatewayStatus } from '../../store/gateway_status';
import { useStore } from '../../store/main_access';
import {
  DEFAULT_GATEWAY_PORT,
  gatewayBaseUrl,
  gatewayCurlExample,
  gatewayErrorText,
} from '../../store/settings_rules';
import { copyText } from '../../ui/clipboard';
import { askConfirm } from '../../ui/question_cards';
import { Check, Heading, Hint, NumberField, Row, SwitchRow, update, useShownSettings } from './controls';
import { committedPort, nonNegative } from './field_rules';
import { errorText, toast } from './panel_toasts';
import { asSeen } from '../../ui/shown_text';

export const SITE_URL = 'https://corvella.dev';

const maskToken = (token: string) => `${token.slice(0, 4)}${'•'.repeat(20)}${token.slice(-4)}`;

function GatewayBlock() {
  const t = useTranslate();
  const s = useShownSettings();
  const on = s.gatewayEnabled === true;
  const coordOn = s.coordEnabled === true;
  const stored = typeof s.gatewayPort === 'number' ? s.gatewayPort : DEFAULT_GATEWAY_PORT;
  const status = useGatewayStatus((g) => g.status);
  const [token, setToken] = useState<string | null>(null);
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (!on) {
      setToken(null);
      return;
    }
    let live = true;
    backendApi.gatewayToken().then(
      (tok) => live && setToken(tok),
      () => {},
    );
    // An answer after the gateway went off again is dropped.
    return () => {
      live = false;
    };
  }, [on]);
  const copy = async (text: string) => {
    await copyText(text);
    toast(t('gateway.copied'), 1800, 'success');
  };
  const regenerate = async () => {
    if (!(await askConfirm(t('gateway.regenConfirm')))) return;
    try {
      setToken(await backendApi.gatewayRegenerateToken());
      toast(t('gateway.regenDone'), 2500, 'success');
    } catch (err) {
      toast(errorText(err), 4000, 'warn');
    }
  };
  const errorLine = on ? gatewayErrorText(status, t) : '';
  const example = (tok: string) => gatewayCurlExample(stored, tok, t('gateway.exampleTab'), t);
  return (
    <>
      <Heading text={`🔌 ${t('gateway.title')}`} />
      <SwitchRow k="gatewayEnabled" mode="true" label="gateway.enable" hint="gateway.hint" />
      {on && !coordOn && <Hint text={t('gateway.needsCoord')} warn />}
      <Row label={t('gateway.port')}>
        <NumberField
          className="set-number port"
          dataKey="gatewayPort"
          min={1024}
          max={65535}
          stored={stored}
          toValue={(text) => committedPort(text, stored)}
          write={(port) => update({ gatewayPort: port })}
          onLeave
        />
        <span className="set-value">
          {on ? (status?.running ? t('gateway.running') : '') : t('gateway.off')}
        </span>
      </Row>
      {errorLine && <p className="set-alert">{errorLine}</p>}
      <SwitchRow k="gatewayNoAsk" mode="true" label="gateway.noAsk" hint="gateway.noAskHint" disabled={!on} />
      {on && token && (
        <>
          <Row label={t('gateway.token')}>
            <code className={shown ? 'set-token' : 'set-token masked'}>
              {shown ? token : maskToken(token)}
            </code>
            <button type="button" className="btn" onClick={() => setShown((v) => !v)}>
              {t(shown ? 'gateway.hide' : 'gateway.show')}
            </button>
            <button type="button" className="btn" onClick={() => void copy(token)}>
              {t('gateway.copy')}
            </button>
            <button type="button" className="btn" onClick={() => void regenerate()}>
              {t('gateway.regen')}
            </button>
          </Row>
          <Row label={t('gateway.url')}>
            <code>{gatewayBaseUrl(stored)}</code>
            <button type="button" className="btn" onClick={() => void copy(gatewayBaseUrl(stored))}>
              {t('gateway.copy')}
            </button>
          </Row>
          <Row label={t('gateway.example')}>
            <pre className="set-example">{example(shown ? token : maskToken(token))}</pre>
            <button type="button" className="btn" onClick={() => void copy(example(token))}>
              {t('gateway.copy')}
            </button>
          </Row>
          <Hint text={t('gateway.endpoints')} />
          <Hint text={t('gateway.clientTimeout')} />
        </>
      )}
    </>
  );
}

async function pickProjectFolder(title: string): Promise<string | null> {
  try {
    const chosen = await openDialog({ directory: true, title });
    return typeof chosen === 'string' && chosen ? chosen : null;
  } catch {
    // A picker that fails adds nothing, like one that was cancelled.
    return null;
  }
}

function CoordProjects({ coordOn }: { coordOn: boolean }) {
  const t = useTranslate();
  const projects = useStore((s) => s.projects);
  const save = (next: Project[]) => void useStore.getState().saveProjects(next);
  const change = (index: number, patch: Partial<Project>) =>
    save(projects.map((p, i) => (i === index ? { ...p, ...patch } : p)));
  return (
    <div className={coordOn ? 'coord-projects' : 'coord-projects dimmed'}>
      <Heading text={t('settings.coordProjects')} />
      {projects.length === 0 && <Hint text={t('settings.coordProjectsEmpty')} />}
      {projects.map((p, i) => (
        <div className="set-row project-row" key={p.path}>
          <input
            type="checkbox"
            checked={p.coord === true}
            disabled={!coordOn}
            onChange={(e) => change(i, { coord: e.target.checked })}
          />
          <span className="project-path">{asSeen(p.path)}</span>
          <input
            type="number"
            className="set-number budget"
            min={0}
            step={1}
            placeholder="$"
            title={t('settings.budgetProject')}
            value={typeof p.budgetUsd === 'number' ? p.budgetUsd : 0}
            onChange={(e) => change(i, { budgetUsd: nonNegative(e.target.value) })}
          />
          <button
            type="button"
            className="btn"
            disabled={!coordOn}
            onClick={() => save(projects.filter((_, j) => j !== i))}
          >
            {t('common.remove')}
          </button>
        </div>
      ))}
      <button
        type="button"
        className="btn"
        disabled={!coordOn}
        onClick={async () => {
          const path = await pickProjectFolder(t('settings.coordProjectsPick'));
          const current = useStore.getState().projects;
          if (path && !current.some((p) => p.path === path))
            save([...current, { path, coord: true } as Project]);
        }}
      >
        {t('settings.coordProjectsAdd')}
      </button>
    </div>
  );
}

export function CoordinationSection() {
  const t = useTranslate();
  const s = useShownSettings();
  const coordOn = s.coordEnabled === true;
  return (
    <>
      <Check
        dataKey="coordEnabled"
        label={t('settings.coord')}
        checked={coordOn}
        onChange={(on) => update({ coordEnabled: on })}
      />
      <p className="set-hint">
        {t('settings.coordHint')}{' '}
        <button
          type="button"
          className="link-btn"
          onClick={() =>
            openUrl(`${SITE_URL}/guide/coordination`).catch((err) => toast(errorText(err), 6000))
          }
        >
          {`${t('settings.coordGuide')} ↗`}
        </button>
      </p>
      <SwitchRow
        k="coordApprove"
        mode="unlessFalse"
        label="settings.coordApprove"
        hint="settings.coordApproveHint"
        disabled={!coordOn}
      />
      <SwitchRow
        k="coordAutoApprove"
        mode="true"
        label="settings.coordAutoApprove"
        hint="settings.coordAutoApproveHint"
        disabled={!coordOn || s.coordApprove === false}
      />
      <GatewayBlock />
      <SwitchRow
        k="helperRowAllTabs"
        mode="true"
        label="settings.helperRowAll"
        hint="settings.helperRowAllHint"
        disabled={!coordOn}
      />
      <SwitchRow
        k="collectLinkedHelpers"
        mode="unlessFalse"
        label="settings.collectLinked"
        hint="settings.collectLinkedHint"
      />
      <SwitchRow k="checkpoints" mode="true" label="settings.checkpoints" hint="settings.checkpointsHint" />
      <Hint text={t('settings.coordConnectHint')} />
      <CoordProjects coordOn={coordOn} />
    </>
  );
}
