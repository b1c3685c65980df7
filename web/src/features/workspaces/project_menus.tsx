// The right-click menus of the sidebar's Projects section: the head's
// (save, export, import) and a project row's.

import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { Item, PopupMenu } from '../../ui/popup_menu';
import {
  closeProjectConfirmed,
  deleteProjectConfirmed,
  exportProjects,
  importProjects,
} from './project_actions';
import { openSaveProject, useProjectDialogs } from './project_dialogs';
import { showAssistant } from '../assistant/assistant_frame';
import { openChat, useAssistant } from '../assistant/assistant_store';

export type ProjectMenu = { at: { x: number; y: number }; id?: string };

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** The head's menu when the menu names no project, else that project's row menu. */
export function ProjectMenuView({ menu, close }: { menu: ProjectMenu; close: () => void }) {
  const t = useTranslate();
  const s = useStore.getState;
  const workspace = useStore((st) => st.workspaces).find((w) => w.id === menu.id);
  const chats = useAssistant((st) => st.chats);
  const openCount = useStore((st) => st.tabs).filter((x) => menu.id && x.workspaceId === menu.id).length;
  if (!menu.id)
    return (
      <PopupMenu at={menu.at} close={close} className="tab-menu srv-menu">
        <Item close={close} label={t('proj.saveTip')} run={() => openSaveProject()} />
        <Item close={close} label={t('proj.export')} run={() => void exportProjects()} />
        <Item close={close} label={t('proj.import')} run={() => void importProjects()} />
      </PopupMenu>
    );
  if (!workspace) return null;
  const id = menu.id;
  const chatId = text(workspace.chatId);
  return (
    <PopupMenu at={menu.at} close={close} className="tab-menu srv-menu">
      <Item close={close} label={t('proj.openShort')} run={() => void s().openProject(id)} />
      {openCount > 0 && (
        <>
          <Item
            close={close}
            label={t('proj.saveAgain')}
            run={() => openSaveProject({ tabIds: s().workspaceTabIds(id), name: text(workspace.name) })}
          />
          <Item close={close} label={t('proj.closeTabs')} run={() => void closeProjectConfirmed(id)} />
        </>
      )}
      {chatId && chats.some((c) => c.id === chatId) && (
        <Item
          close={close}
          label={t('proj.openChat')}
          run={() => {
            openChat(chatId);
            showAssistant();
          }}
        />
      )}
      <Item close={close} label={t('proj.edit')} run={() => useProjectDialogs.setState({ edit: id })} />
      <hr />
      <Item close={close} label={t('proj.deleteShort')} run={() => void deleteProjectConfirmed(id)} />
    </PopupMenu>
  );
}
