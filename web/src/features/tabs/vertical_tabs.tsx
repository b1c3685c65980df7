import { useEffect, useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { readJson, SHELL_KEYS, writeJson } from '../../ipc/local_storage';
import { useStore } from '../../store/main_access';
import { TabItems } from './tab_bar';
import { useTabReorder, useTabView } from './tab_button';
import { publishTabOrder } from './tab_order';
import { revealTab } from './keep_visible';

/** The tabs as a column at the left of the terminal area (setting `verticalTabs`). */
export function VerticalTabs() {
  const t = useTranslate();
  const view = useTabView();
  const { arrangement } = view;
  const activeTabId = useStore((s) => s.activeTabId);
  const [narrow, setNarrow] = useState(() => readJson(SHELL_KEYS.vtabNarrow) === true);
  const { dragId, pressHandler } = useTabReorder(arrangement, 'y');
  useEffect(() => {
    publishTabOrder(arrangement.visual, arrangement.visual);
  }, [arrangement]);
  useEffect(() => {
    const tab = activeTabId ? document.querySelector<HTMLElement>(`.vtabs [data-tab-id="${activeTabId}"]`) : null;
    if (tab) revealTab(tab);
  }, [activeTabId]);
  const toggle = () => {
    writeJson(SHELL_KEYS.vtabNarrow, !narrow);
    setNarrow(!narrow);
  };
  const count = arrangement.top.reduce(
    (n, tab) => n + 1 + (arrangement.helpersOf.get(tab.id)?.length ?? 0),
    0,
  );
  return (
    <div className={`vtabs${narrow ? ' narrow' : ''}`}>
      <div className="vtabs-head">
        {!narrow && (
          <>
            <span className="vtabs-title">
              {t('vtab.title')} <span className="count">{count}</span>
            </span>
            <button
              type="button"
              title={t('palette.newLocal')}
              onClick={() => useStore.getState().openLocalTab()}
            >
              +
            </button>
          </>
        )}
        <button type="button" title={t(narrow ? 'vtab.wide' : 'vtab.narrow')} onClick={toggle}>
          {narrow ? '»' : '«'}
        </button>
      </div>
      <div className="vtabs-list" role="tablist" aria-orientation="vertical">
        <TabItems view={view} activeTabId={activeTabId} dragId={dragId} press={pressHandler} vertical />
      </div>
    </div>
  );
}
