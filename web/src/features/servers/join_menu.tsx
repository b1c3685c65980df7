// The join menu: how a dragged entry (or tab) and its target work together.

import { useEffect, useRef, useState } from 'react';
import { useNumberedMenu } from '../../ui/numbered_menu';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { JOIN_ICONS, joinActions, runJoin, type JoinAction } from './join_actions';
import { useSidebar } from './sidebar_state';
import { asSeen } from '../../ui/shown_text';

const TITLE: Record<JoinAction, string> = {
  link: 'tab.dropLink',
  talk: 'tab.dropTalk',
  files: 'sdrag.files',
  sync: 'sdrag.sync',
};
const HINT: Record<JoinAction, string> = {
  link: 'tab.dropLinkH',
  talk: 'tab.dropTalkH',
  files: 'sdrag.filesH',
  sync: 'sdrag.syncH',
};

/** The menu's place: at the point, kept 8 pixels in and clear of the right and bottom edges. */
export const joinMenuPlace = (at: { x: number; y: number }, win: { W: number; H: number }) => ({
  x: Math.max(8, Math.min(at.x, win.W - 300)),
  y: Math.max(8, Math.min(at.y, win.H - 320)),
});

export function JoinMenu() {
  const t = useTranslate();
  const join = useSidebar((s) => s.join);
  const coordOn = useStore((s) => s.settings?.coordEnabled === true);
  const [swapped, setSwapped] = useState(false);
  const ref = useRef<HTMLDivElement>(null);
  const close = () => useSidebar.setState({ join: null });
  useEffect(() => setSwapped(false), [join]);
  const lead = join ? (swapped ? join.dragged : join.target) : null;
  const helper = join ? (swapped ? join.target : join.dragged) : null;
  const actions = lead && helper ? joinActions(lead, helper) : [];
  const run = (action: JoinAction) => {
    if (!lead || !helper) return;
    close();
    runJoin(lead, helper, action).catch((err: unknown) =>
      useStore.getState().showToast(err instanceof Error ? err.message : String(err), 6000, 'warn'),
    );
  };
  useNumberedMenu(ref, !!join, actions.length, (i) => run(actions[i]), close);
  if (!join || !lead || !helper) return null;
  const place = joinMenuPlace(join.at, { W: window.innerWidth, H: window.innerHeight });
  const missingTab = !lead.hasTab || !helper.hasTab;
  return (
    <div
      ref={ref}
      className="menu tab-menu drop-menu server-drop-menu"
      style={{ left: place.x, top: place.y }}
    >
      <div className="menu-head">{`${asSeen(helper.name)} → ${asSeen(lead.name)}`}</div>
      {actions.map((a, i) => (
        <button key={a} type="button" className="join-action" onClick={() => run(a)}>
          <span className="join-num">{i + 1}</span> {JOIN_ICONS[a]} <b>{t(TITLE[a])}</b>
          <span className="join-hint">{t(HINT[a], { lead: asSeen(lead.name) })}</span>
          {(a === 'link' || a === 'sync') && !coordOn && (
            <span className="join-hint">{t('tab.linkCoordOff')}</span>
          )}
          {a !== 'files' && missingTab && <span className="join-hint">{t('sdrag.opensTabs')}</span>}
        </button>
      ))}
      <div className="menu-sep" />
      <button type="button" onClick={() => setSwapped(!swapped)}>
        {t('sdrag.swap')}
      </button>
      <button type="button" onClick={close}>
        {t('common.cancel')}
      </button>
    </div>
  );
}
