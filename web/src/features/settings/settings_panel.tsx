// The settings panel: a column of sections with a search field beside the
// shown section's body. Loaded only when it first opens.

import './settings.css';
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { useDialogLayer } from '../../ui/dialog_layers';
import { dragResize } from '../../ui/drag_resize';
import { stopCapture, useCapture } from './capture';
import { AboutSection } from './section_about';
import { AgentsSection, AssistantSection } from './section_agents';
import { AppearanceSection } from './section_appearance';
import { CoordinationSection } from './section_coordination';
import { GuideSection } from './section_guide';
import { NotificationsSection } from './section_notifications';
import { ShortcutsSection } from './section_shortcuts';
import { SnippetsSection } from './section_snippets';
import { ConnectionSection, LabsSection, StartupSection } from './section_startup';
import { isSection, matchingSections, sectionMatches, SECTIONS, type SectionId } from './sections';
import { TerminalSection } from './section_terminal';

export { SECTION_HINTS, SECTION_ITEMS, SECTIONS } from './sections';

const BODIES: Record<SectionId, () => ReactNode> = {
  appearance: AppearanceSection,
  terminal: TerminalSection,
  agents: AgentsSection,
  assistant: AssistantSection,
  notifications: NotificationsSection,
  coordination: CoordinationSection,
  connection: ConnectionSection,
  startup: StartupSection,
  snippets: SnippetsSection,
  shortcuts: ShortcutsSection,
  guide: GuideSection,
  labs: LabsSection,
  about: AboutSection,
};

/** 14-pixel line drawings, one per section. */
const ICONS: Record<SectionId, string> = {
  appearance:
    'M7 1.5a5.5 5.5 0 1 0 0 11c.8 0 1-.6.6-1.2-.5-.8 0-1.8 1-1.8h1.4a2.5 2.5 0 0 0 2.5-2.5C12.5 3.8 10 1.5 7 1.5Z',
  terminal: 'M2 3l4 4-4 4M7.5 11.5H12',
  agents: 'M7 1.5l1.4 3.6 3.6 1.4-3.6 1.4L7 11.5 5.6 7.9 2 6.5l3.6-1.4Z',
  assistant: 'M2.5 3h9v6h-5l-3 2.5V9h-1Z',
  notifications: 'M3.5 10V6.5a3.5 3.5 0 0 1 7 0V10l1 1.5h-9ZM6 12.5h2',
  coordination: 'M4 4.5a1.8 1.8 0 1 0 0-.1M10 9.5a1.8 1.8 0 1 0 0-.1M5.5 5.5l3 3',
  connection: 'M2 7h3m4 0h3M5 4.5h4v5H5Z',
  startup: 'M7 1.5v5M4 3.5a4.5 4.5 0 1 0 6 0',
  snippets: 'M4 3 1.5 7 4 11M10 3l2.5 4L10 11M8 2.5 6 11.5',
  shortcuts: 'M1.5 4h11v6.5h-11ZM4 6.5h.01M7 6.5h.01M10 6.5h.01M4.5 8.5h5',
  guide: 'M2 2.5h4a1 1 0 0 1 1 1v9a1 1 0 0 0-1-1H2ZM12 2.5H8a1 1 0 0 0-1 1v9a1 1 0 0 1 1-1h4Z',
  labs: 'M5.5 1.5v4L2 12h10L8.5 5.5v-4M4.5 1.5h5',
  about: 'M7 12.5a5.5 5.5 0 1 0 0-11 5.5 5.5 0 0 0 0 11ZM7 6.5v3.5M7 4.5h.01',
};

function SectionIcon({ id }: { id: SectionId }) {
  return (
    <svg className="set-icon" width="14" height="14" viewBox="0 0 14 14" aria-hidden="true">
      <path
        d={ICONS[id]}
        fill="none"
        stroke="currentColor"
        strokeWidth="1.3"
        strokeLinecap="round"
        strokeLinejoin="round"
      />
    </svg>
  );
}

/** Marks the rows and switches of the body whose text (and hint after it) holds the query. */
function markHits(body: HTMLElement, query: string): void {
  const q = query.trim().toLowerCase();
  let first: HTMLElement | null = null;
  for (const el of body.querySelectorAll<HTMLElement>('.set-row, .set-switch')) {
    const next = el.nextElementSibling;
    const hint = next?.classList.contains('set-hint') ? (next.textContent ?? '') : '';
    const hit = q !== '' && `${el.textContent ?? ''} ${hint}`.toLowerCase().includes(q);
    el.classList.toggle('set-hit', hit);
    if (hit && !first) first = el;
  }
  first?.scrollIntoView?.({ block: 'nearest' });
}

export default function SettingsPanel() {
  const t = useTranslate();
  const open = useStore((s) => s.settingsOpen);
  const requested = useStore((s) => s.settingsSection);
  const find = useStore((s) => s.settingsFind);
  const width = useStore((s) => s.sidebarWidth);
  const [section, setSection] = useState<SectionId>('appearance');
  const [query, setQuery] = useState('');
  const panel = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const close = () => {
    // Escape while a shortcut row listens ends the listening, not the panel.
    const { action, escapeTaker } = useCapture.getState();
    if (action) return stopCapture();
    if (escapeTaker) return escapeTaker();
    useStore.getState().toggleSettings(false);
  };
  useDialogLayer(open, close, panel, { nonModal: true });

  // The panel covers the window: keys go to it, not to a terminal behind it.
  useEffect(() => panel.current?.focus(), []);

  useEffect(() => {
    if (requested === null) return;
    setSection(isSection(requested) ? requested : SECTIONS[0]);
    useStore.setState({ settingsSection: null });
  }, [requested]);

  useEffect(() => {
    if (find === null) return;
    setQuery(find);
    useStore.setState({ settingsFind: null });
  }, [find]);

  useLayoutEffect(() => {
    if (body.current) markHits(body.current, query);
  }, [query, section, open]);

  if (!open) return null;
  const listed = matchingSections(query, t);
  const search = (text: string) => {
    setQuery(text);
    // Judged on the new text alone: a paste can replace a text that matched
    // nothing with one that matches elsewhere.
    if (!text.trim() || sectionMatches(section, text, t)) return;
    const first = matchingSections(text, t)[0];
    if (first) setSection(first);
  };
  const Body = BODIES[section];
  return (
    <div className="settings-panel" ref={panel} tabIndex={-1}>
      <aside className="settings-nav" style={{ width }}>
        <button type="button" className="btn settings-back" onClick={close}>
          {`← ${t('settings.back')}`}
        </button>
        <h2>{t('settings.title')}</h2>
        <div className="set-search">
          <input
            className="set-text"
            data-key="search"
            value={query}
            placeholder={t('settings.searchPh')}
            onChange={(e) => search(e.target.value)}
          />
          {query && (
            <button type="button" className="btn clear" onClick={() => setQuery('')}>
              ×
            </button>
          )}
        </div>
        {listed.length === 0 && <p className="settings-none">{t('settings.searchNone')}</p>}
        <nav>
          {listed.map((id) => (
            <button
              key={id}
              type="button"
              data-section={id}
              className={id === section ? 'settings-nav-item active' : 'settings-nav-item'}
              onClick={() => setSection(id)}
            >
              <SectionIcon id={id} />
              {t(`settings.${id}`)}
            </button>
          ))}
        </nav>
        <div
          className="settings-resize"
          onPointerDown={dragResize((x) => useStore.getState().setSidebarWidth(x))}
        />
      </aside>
      <main className="settings-content">
        <header>
          <h2>{t(`settings.${section}`)}</h2>
          <button type="button" className="btn settings-close" title={t('common.close')} onClick={close}>
            ×
          </button>
        </header>
        <div className="settings-body" ref={body} data-section-body={section}>
          <Body key={section} />
        </div>
      </main>
    </div>
  );
}
