// The small controls every section is made of. Each reads the displayed
// record and writes a patch through `updateSettings`; the store rounds,
// saves and pushes.

import { useState, type CSSProperties, type ReactNode } from 'react';
import type { Settings } from '../../api/records';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { resetSettingsRecord } from '../../store/settings_rules';
import { asSeen } from '../../ui/shown_text';

/** The record the panel shows: the loaded one, or the reset record until it has come. */
export function useShownSettings(): Settings {
  const settings = useStore((s) => s.settings);
  const themeId = useStore((s) => s.themeId);
  return settings ?? resetSettingsRecord(themeId);
}

export const update = (patch: Settings) => useStore.getState().updateSettings(patch);

/** How a switch reads its key: exactly true, anything but false, or the stored truth. */
export type SwitchMode = 'true' | 'unlessFalse' | 'stored';

export function switchOn(value: unknown, mode: SwitchMode): boolean {
  if (mode === 'true') return value === true;
  if (mode === 'unlessFalse') return value !== false;
  return Boolean(value);
}

export function Hint({ text, warn }: { text: string; warn?: boolean }) {
  return <p className={warn ? 'set-hint warn' : 'set-hint'}>{text}</p>;
}

export function Heading({ text }: { text: string }) {
  return <h3 className="set-heading">{text}</h3>;
}

export function Row({ label, children, title }: { label: ReactNode; children?: ReactNode; title?: string }) {
  return (
    <div className="set-row" title={asSeen(title, true)}>
      <span className="set-label">{label}</span>
      <span className="set-control">{children}</span>
    </div>
  );
}

export function Check({
  label,
  checked,
  disabled,
  onChange,
  title,
  dataKey,
}: {
  label: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
  title?: string;
  dataKey?: string;
}) {
  return (
    <label className={disabled ? 'set-switch disabled' : 'set-switch'} title={asSeen(title, true)}>
      <input
        type="checkbox"
        data-key={dataKey}
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
      />
      <span>{label}</span>
    </label>
  );
}

/** A switch bound to one key of the record. */
export function SwitchRow({
  k,
  label,
  hint,
  mode,
  disabled,
  checked,
  onChange,
}: {
  k: string;
  label: string;
  hint?: string;
  mode: SwitchMode;
  disabled?: boolean;
  /** Shown state when it is not the key's own (copy-on-select under smart right-click). */
  checked?: boolean;
  onChange?: (on: boolean) => void;
}) {
  const t = useTranslate();
  const s = useShownSettings();
  return (
    <>
      <Check
        dataKey={k}
        label={t(label)}
        checked={checked ?? switchOn(s[k], mode)}
        disabled={disabled}
        onChange={onChange ?? ((on) => update({ [k]: on }))}
      />
      {hint && <Hint text={t(hint)} />}
    </>
  );
}

export interface Choice {
  value: string;
  /** A catalogue key, or the text itself when `literal`. */
  label: string;
  literal?: boolean;
  disabled?: boolean;
}

export function Select({
  value,
  choices,
  onChange,
  disabled,
  dataKey,
  title,
}: {
  value: string;
  choices: readonly Choice[];
  onChange: (value: string) => void;
  disabled?: boolean;
  dataKey?: string;
  title?: string;
}) {
  const t = useTranslate();
  return (
    <select
      className="set-select"
      data-key={dataKey}
      value={value}
      disabled={disabled}
      title={asSeen(title, true)}
      onChange={(e) => onChange(e.target.value)}
    >
      {choices.map((c) => (
        <option key={c.value} value={c.value} disabled={c.disabled}>
          {c.literal ? c.label : t(c.label)}
        </option>
      ))}
    </select>
  );
}

/** A select bound to one key; numbers are written as numbers. */
export function SelectRow({
  k,
  label,
  hint,
  choices,
  absent,
  disabled,
  numeric,
}: {
  k: string;
  label: string;
  hint?: string;
  choices: readonly Choice[];
  absent?: string;
  disabled?: boolean;
  numeric?: boolean;
}) {
  const t = useTranslate();
  const s = useShownSettings();
  const stored = s[k];
  const value = stored === undefined || stored === null ? (absent ?? '') : String(stored);
  return (
    <>
      <Row label={t(label)}>
        <Select
          dataKey={k}
          value={value}
          choices={choices}
          disabled={disabled}
          onChange={(v) => update({ [k]: numeric ? Number(v) : v })}
        />
      </Row>
      {hint && <Hint text={t(hint)} />}
    </>
  );
}

/** The share of the range a slider's track paints, 0–100. */
export function fillPercent(value: number, min: number, max: number): number {
  if (!(max > min)) return 0;
  return Math.min(100, Math.max(0, ((value - min) / (max - min)) * 100));
}

/**
 * A drag on a slider is saved once, when the pointer lets go (wherever it
 * is then), not once per pause in the drag.
 */
function holdSaveUntilRelease() {
  const { holdSettingsSave } = useStore.getState();
  holdSettingsSave(true);
  const release = () => {
    window.removeEventListener('pointerup', release, true);
    window.removeEventListener('pointercancel', release, true);
    holdSettingsSave(false);
  };
  window.addEventListener('pointerup', release, true);
  window.addEventListener('pointercancel', release, true);
}

export function RangeInput({
  value,
  min = 0,
  max = 100,
  step = 1,
  onChange,
  disabled,
  dataKey,
  title,
}: {
  value: number;
  min?: number;
  max?: number;
  step?: number;
  onChange: (value: number) => void;
  disabled?: boolean;
  dataKey?: string;
  title?: string;
}) {
  return (
    <input
      type="range"
      className="set-range"
      data-key={dataKey}
      min={min}
      max={max}
      step={step}
      value={value}
      disabled={disabled}
      title={asSeen(title, true)}
      style={{ '--fill': `${fillPercent(value, min, max)}%` } as CSSProperties}
      onChange={(e) => onChange(Number(e.target.value))}
      onPointerDown={holdSaveUntilRelease}
    />
  );
}

/** A slider bound to one key, its label followed by " — " and the shown value. */
export function SliderRow({
  k,
  label,
  hint,
  min,
  max,
  step,
  absent,
  show,
  shown,
}: {
  k: string;
  label: string;
  hint?: string;
  min: number;
  max: number;
  step: number;
  absent?: number;
  show: (value: number) => string;
  /** The value the slider stands on, when it is not the stored number itself. */
  shown?: (value: unknown) => number;
}) {
  const t = useTranslate();
  const s = useShownSettings();
  const raw = s[k];
  const value = shown ? shown(raw) : typeof raw === 'number' ? raw : (absent ?? min);
  return (
    <>
      <Row label={`${t(label)} — ${show(value)}`}>
        <RangeInput
          dataKey={k}
          value={value}
          min={min}
          max={max}
          step={step}
          onChange={(v) => update({ [k]: v })}
        />
      </Row>
      {hint && <Hint text={t(hint)} />}
    </>
  );
}

/**
 * A number field that keeps its own text while it is typed in and writes
 * what `toValue` makes of it (null writes nothing). By default every
 * keystroke writes; with `onLeave` the text is written only when the field
 * is left or Enter is pressed, for fields whose keystrokes pass through
 * allowed values on the way to a refused one ("1", "10" before "100").
 * Leaving the field shows the stored value again, so a refused entry goes.
 */
export function NumberField({
  stored,
  toValue,
  write,
  onLeave,
  className = 'set-number',
  dataKey,
  min,
  max,
  step,
  disabled,
}: {
  stored: number;
  toValue: (text: string) => number | null;
  write: (value: number) => void;
  onLeave?: boolean;
  className?: string;
  dataKey?: string;
  min?: number;
  max?: number;
  step?: number;
  disabled?: boolean;
}) {
  const [text, setText] = useState<string | null>(null);
  const commit = (typed: string | null) => {
    const value = typed === null ? null : toValue(typed);
    if (value !== null) write(value);
  };
  const leave = () => {
    if (onLeave) commit(text);
    setText(null);
  };
  return (
    <input
      type="number"
      className={className}
      data-key={dataKey}
      min={min}
      max={max}
      step={step}
      disabled={disabled}
      value={text ?? String(stored)}
      onChange={(e) => {
        setText(e.target.value);
        if (!onLeave) commit(e.target.value);
      }}
      onBlur={leave}
      onKeyDown={(e) => e.key === 'Enter' && leave()}
    />
  );
}

/** A number field bound to one key of the record. */
export function NumberRow({
  k,
  label,
  hint,
  absent,
  min,
  max,
  step,
  disabled,
  toValue,
  onLeave,
}: {
  k: string;
  label: string;
  hint?: string;
  absent: number;
  min?: number;
  max?: number;
  step?: number;
  disabled?: boolean;
  toValue: (text: string) => number | null;
  onLeave?: boolean;
}) {
  const t = useTranslate();
  const s = useShownSettings();
  const stored = typeof s[k] === 'number' ? (s[k] as number) : absent;
  return (
    <>
      <Row label={t(label)}>
        <NumberField
          dataKey={k}
          stored={stored}
          min={min}
          max={max}
          step={step}
          disabled={disabled}
          toValue={toValue}
          write={(value) => update({ [k]: value })}
          onLeave={onLeave}
        />
      </Row>
      {hint && <Hint text={t(hint)} />}
    </>
  );
}
