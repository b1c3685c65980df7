// The "Edit project" dialog: a saved project's name and note.

import { useState } from 'react';
import { useTranslate } from '../../ui/use_translate';
import { useStore } from '../../store/main_access';
import { ModalBackdrop } from '../../ui/modal_backdrop';
import { errorText } from '../../ipc/bridge';
import { useProjectDialogs } from './project_dialogs';
import { NameInput, SaveButtons } from './save_dialog_parts';
import './projects.css';

const text = (v: unknown) => (typeof v === 'string' ? v : '');

export function ProjectEditModal() {
  const id = useProjectDialogs((s) => s.edit);
  const workspace = useStore((s) => s.workspaces).find((w) => w.id === id);
  if (!id || !workspace) return null;
  return <EditForm key={id} id={id} name={text(workspace.name)} note={text(workspace.note)} />;
}

function EditForm(props: { id: string; name: string; note: string }) {
  const t = useTranslate();
  const [name, setName] = useState(props.name);
  const [note, setNote] = useState(props.note);
  const [warning, setWarning] = useState('');
  const [busy, setBusy] = useState(false);
  const close = () => useProjectDialogs.setState({ edit: null });
  const canSave = !!name.trim() && !busy;
  const save = async () => {
    if (!canSave) return;
    setBusy(true);
    try {
      const renamed = await useStore.getState().renameWorkspace(props.id, name, note.trim());
      if (renamed) return close();
      setWarning(t('proj.nameTaken'));
    } catch (err) {
      setWarning(errorText(err));
    }
    setBusy(false);
  };
  return (
    <ModalBackdrop onClose={close}>
      <div className="confirm-card prompt-wide project-save project-edit">
        <div className="confirm-msg">{t('proj.editTitle')}</div>
        <label>
          {t('proj.name')}
          <NameInput
            value={name}
            onChange={(value) => {
              setName(value);
              setWarning('');
            }}
            onEnter={() => void save()}
          />
        </label>
        {warning && <div className="prompt-hint warn-text">⚠ {warning}</div>}
        <label>
          {t('proj.note')}
          <textarea
            className="confirm-input"
            rows={4}
            value={note}
            placeholder={t('proj.notePh')}
            onChange={(e) => setNote(e.target.value)}
          />
        </label>
        <SaveButtons close={close} save={() => void save()} canSave={canSave} />
      </div>
    </ModalBackdrop>
  );
}
