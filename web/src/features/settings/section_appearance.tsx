import { useEffect, useRef, useState } from 'react';
import { LOCALES } from '../../i18n/translate';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { isOsDark } from '../../theme/follow_os';
import { DEFAULT_DARK_THEME, DEFAULT_LIGHT_THEME, THEMES, type Theme } from '../../theme/themes';
import { normalizeUiScale } from '../../theme/ui_scale';
import { takeEscape } from './capture';
import {
  Check,
  Heading,
  Hint,
  Row,
  Select,
  SelectRow,
  SliderRow,
  SwitchRow,
  update,
  useShownSettings,
} from './controls';
import { asSeen } from '../../ui/shown_text';

export const MONO_FONTS = [
  'JetBrains Mono',
  'Fira Code',
  'Cascadia Code',
  'Cascadia Mono',
  'Consolas',
  'Menlo',
  'monospace',
] as const;

const themeOf = (id: unknown): Theme | undefined => THEMES.find((th) => th.id === id);
const nameOf = (id: string) => themeOf(id)?.name ?? id;
const slotText = (value: unknown, fallback: string) =>
  typeof value === 'string' && value !== '' ? value : fallback;

/** The patch that switches following the system on, filling empty slots from the current theme. */
export function followOnPatch(s: Record<string, unknown>, themeId: string) {
  const current = themeOf(themeId);
  const light = slotText(s.themeLight, '') || (current && !current.dark ? themeId : DEFAULT_LIGHT_THEME);
  const dark = slotText(s.themeDark, '') || (current?.dark ? themeId : DEFAULT_DARK_THEME);
  return { themeFollowOs: true, themeLight: light, themeDark: dark };
}

function ThemePreview({ theme }: { theme: Theme }) {
  const x = theme.xterm;
  return (
    <div className="theme-preview" style={{ background: x.background, color: x.foreground }}>
      <div>
        {/* Short enough for the narrowest card, cursor included. */}
        <span style={{ color: x.green }}>~/app</span> <span style={{ color: x.blue }}>$</span> git status{' '}
        <span className="theme-cursor" style={{ background: x.cursor }} />
      </div>
      <div>
        <span style={{ color: x.red }}>M</span> <span style={{ color: x.yellow }}>src/</span>
        <span style={{ color: x.brightBlack }}>main.ts</span>
      </div>
      <div className="theme-swatches">
        {[x.black, x.red, x.green, x.yellow, x.blue, x.magenta, x.cyan, x.white].map((c, i) => (
          <span key={i} style={{ background: c }} />
        ))}
      </div>
    </div>
  );
}

function ThemePicker() {
  const t = useTranslate();
  const s = useShownSettings();
  const themeId = useStore((st) => st.themeId);
  const following = s.themeFollowOs === true;
  const [slot, setSlot] = useState<'light' | 'dark'>(() => (isOsDark() ? 'dark' : 'light'));
  const light = slotText(s.themeLight, DEFAULT_LIGHT_THEME);
  const dark = slotText(s.themeDark, DEFAULT_DARK_THEME);
  const active = following ? (slot === 'light' ? light : dark) : themeId;
  const pick = (id: string) => {
    if (!following) {
      useStore.getState().setTheme(id);
      update({ theme: id });
    } else update(slot === 'light' ? { themeLight: id } : { themeDark: id });
  };
  return (
    <>
      <Check
        dataKey="themeFollowOs"
        label={t('settings.themeFollowOs')}
        checked={following}
        onChange={(on) => update(on ? followOnPatch(s, themeId) : { themeFollowOs: false, theme: themeId })}
      />
      <Hint text={t('settings.themeFollowOsHint')} />
      {following && (
        <div className="theme-slots">
          <button
            type="button"
            className={slot === 'light' ? 'btn active' : 'btn'}
            onClick={() => setSlot('light')}
          >
            {`☀ ${t('settings.themeLight')} · ${nameOf(light)}`}
          </button>
          <button
            type="button"
            className={slot === 'dark' ? 'btn active' : 'btn'}
            onClick={() => setSlot('dark')}
          >
            {`☾ ${t('settings.themeDark')} · ${nameOf(dark)}`}
          </button>
        </div>
      )}
      <div className="theme-grid">
        {THEMES.map((theme) => (
          <button
            key={theme.id}
            type="button"
            data-theme-card={theme.id}
            className={theme.id === active ? 'theme-card active' : 'theme-card'}
            onClick={() => pick(theme.id)}
          >
            <ThemePreview theme={theme} />
            <span className="theme-name">
              {asSeen(theme.name)}
              {following && theme.id === light && <span title={t('settings.themeLight')}> ☀</span>}
              {following && theme.id === dark && <span title={t('settings.themeDark')}> ☾</span>}
              {!following && !theme.dark && <span className="theme-mark"> {t('settings.themeIsLight')}</span>}
            </span>
          </button>
        ))}
      </div>
    </>
  );
}

function FontCombo() {
  const s = useShownSettings();
  const font = typeof s.font === 'string' ? s.font : '';
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  // While the list is open, Escape closes it and leaves the panel open.
  useEffect(() => (open ? takeEscape(() => setOpen(false)) : undefined), [open]);
  useEffect(() => {
    if (!open) return;
    const away = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', away, true);
    return () => document.removeEventListener('pointerdown', away, true);
  }, [open]);
  return (
    <div className="font-combo" ref={box}>
      <input
        className="set-text"
        data-key="font"
        value={font}
        placeholder="JetBrains Mono"
        onFocus={() => setOpen(true)}
        onClick={() => setOpen(true)}
        onChange={(e) => update({ font: e.target.value })}
        onKeyDown={(e) => {
          if (e.key === 'Enter') setOpen(false);
        }}
      />
      <button type="button" className="btn font-arrow" onClick={() => setOpen((o) => !o)}>
        ▾
      </button>
      {open && (
        <div className="font-list">
          {MONO_FONTS.map((name) => (
            <button
              key={name}
              type="button"
              className={name === font ? 'active' : ''}
              style={{ fontFamily: `"${name}", monospace` }}
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                update({ font: name });
                setOpen(false);
              }}
            >
              {asSeen(name)}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

export function AppearanceSection() {
  const t = useTranslate();
  const locale = useStore((s) => s.locale);
  return (
    <>
      <Heading text={t('settings.language')} />
      <Row label={t('settings.language')}>
        <Select
          dataKey="locale"
          value={locale}
          choices={LOCALES.map((l) => ({ value: l.id, label: l.name, literal: true }))}
          onChange={(v) => void useStore.getState().setLocale(v)}
        />
      </Row>
      <Heading text={t('settings.theme')} />
      <ThemePicker />
      <Heading text={t('settings.font')} />
      <Row label={t('settings.family')}>
        <FontCombo />
      </Row>
      <Hint text={t('settings.familyHint')} />
      <SliderRow k="fontSize" label="settings.size" min={8} max={30} step={1} show={(v) => `${v}px`} />
      <SliderRow
        k="lineHeight"
        label="settings.lineHeight"
        min={1}
        max={2}
        step={0.05}
        show={(v) => v.toFixed(2)}
      />
      <SliderRow
        k="letterSpacing"
        label="settings.letterSpacing"
        min={0}
        max={8}
        step={0.5}
        absent={0}
        show={(v) => `${v.toFixed(1)}px`}
      />
      <SelectRow
        k="fontWeight"
        label="settings.fontWeight"
        numeric
        absent="400"
        choices={['300', '400', '500', '600'].map((v) => ({ value: v, label: v, literal: true }))}
      />
      <SelectRow
        k="fontWeightBold"
        label="settings.fontWeightBold"
        numeric
        absent="700"
        choices={['500', '600', '700', '800'].map((v) => ({ value: v, label: v, literal: true }))}
      />
      <SwitchRow k="ligatures" mode="true" label="settings.ligatures" hint="settings.ligaturesHint" />
      <Heading text={t('settings.readability')} />
      <SliderRow
        k="uiScale"
        label="settings.uiScale"
        hint="settings.uiScaleHint"
        min={90}
        max={130}
        step={5}
        shown={normalizeUiScale}
        show={(v) => `${v}%`}
      />
      <SliderRow
        k="minContrast"
        label="settings.minContrast"
        hint="settings.minContrastHint"
        min={1}
        max={7}
        step={0.5}
        absent={1}
        show={(v) => (v <= 1 ? t('settings.minContrastOff') : v.toFixed(1))}
      />
      <SliderRow
        k="termPadBottom"
        label="settings.termPadBottom"
        min={0}
        max={30}
        step={1}
        show={(v) => `${v}px`}
      />
      <Heading text={t('settings.groupLayout')} />
      <SwitchRow k="customTitlebar" mode="unlessFalse" label="settings.customTitlebar" />
      <SelectRow
        k="tabGrouping"
        label="settings.tabGrouping"
        hint="settings.tabGroupHint"
        absent=""
        choices={[
          { value: '', label: 'settings.tabGroupOff' },
          { value: 'host', label: 'settings.tabGroupHost' },
          { value: 'project', label: 'settings.tabGroupProject' },
        ]}
      />
      <SwitchRow
        k="verticalTabs"
        mode="true"
        label="settings.verticalTabs"
        hint="settings.verticalTabsHint"
      />
      <SwitchRow
        k="githubPrChip"
        mode="unlessFalse"
        label="settings.githubPrChip"
        hint="settings.githubPrChipHint"
      />
      <SwitchRow k="showQuickBar" mode="unlessFalse" label="settings.quickBar" hint="settings.quickBarHint" />
    </>
  );
}
