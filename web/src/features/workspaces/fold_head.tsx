// The head of a foldable sidebar section whose fold is kept in local storage.

import { useState, type MouseEvent, type ReactNode } from 'react';
import { readFlag, writeFlag } from '../../ipc/local_storage';
import { asSeen } from '../../ui/shown_text';

/** Whether the section is folded, and the click that folds or unfolds it and keeps that. */
export function useFold(key: string, foldedAtFirst: boolean): [boolean, () => void] {
  const [folded, setFolded] = useState(() => readFlag(key, foldedAtFirst));
  return [
    folded,
    () => {
      writeFlag(key, !folded);
      setFolded(!folded);
    },
  ];
}

/** A search shows the rows even in a folded section, so the chevron shows it open. */
export function FoldHead(props: {
  folded: boolean;
  searching: boolean;
  toggle: () => void;
  title: string;
  /** The head's right-click menu, opened at the pointer. */
  onMenu?: (at: { x: number; y: number }) => void;
  children?: ReactNode;
}) {
  const onMenu = props.onMenu;
  return (
    <div
      className="srv-section-head"
      onClick={props.toggle}
      onContextMenu={
        onMenu &&
        ((e: MouseEvent) => {
          e.preventDefault();
          onMenu({ x: e.clientX, y: e.clientY });
        })
      }
    >
      <span className="srv-chevron">{props.folded && !props.searching ? '▸' : '▾'}</span>
      <span>{asSeen(props.title)}</span>
      {props.children}
    </div>
  );
}
