// Rearranging the saved server list: dropping entries between others, into
// and out of groups, and nesting them under another entry (one level deep).
// These compute the new list and the records that changed; the main store
// applies and saves the result.

import type { Server } from '../../api/records';

/** Where a drag over the server list lands. */
export type ServerDropTarget =
  | { kind: 'row'; id: string; after: boolean; parent: string | null }
  | { kind: 'group'; folder: string }
  | { kind: 'ungrouped' };

export interface ServerListChange {
  servers: Server[];
  /** The records to save, each once. */
  changed: Server[];
  orderChanged: boolean;
}

export const ownGroupOf = (server: Server): string | null =>
  typeof server.folder === 'string' ? server.folder : null;

const parentIdOf = (server: Server): string | null =>
  typeof server.parent === 'string' && server.parent !== '' ? server.parent : null;

/**
 * The effective parent of every entry: the entry its `parent` names, when
 * that one exists, is another entry and is top-level itself (its own
 * `parent` is empty, names a missing entry or itself). Nesting is one level
 * deep; a deeper or circular `parent` is ignored, never repaired.
 */
export function effectiveParents(servers: readonly Server[]): Map<string, string | null> {
  const byId = new Map(servers.map((s) => [s.id, s]));
  const topLevel = (s: Server) => {
    const p = parentIdOf(s);
    return p === null || p === s.id || !byId.has(p);
  };
  const out = new Map<string, string | null>();
  for (const server of servers) {
    const parentId = parentIdOf(server);
    const parent = parentId === null ? undefined : byId.get(parentId);
    out.set(server.id, parent && parent.id !== server.id && topLevel(parent) ? parent.id : null);
  }
  return out;
}

/**
 * Whether `candidate` can take the entries `ids` as its children: never when
 * an entry outside them is nested under one of them (a family head cannot be
 * nested), else when it is outside them and not nested itself.
 */
export function validCandidate(
  servers: readonly Server[],
  parents: Map<string, string | null>,
  ids: ReadonlySet<string>,
  candidate: string,
): boolean {
  const headOfOthers = servers.some((s) => {
    const p = parents.get(s.id) ?? null;
    return !ids.has(s.id) && p !== null && ids.has(p);
  });
  if (headOfOthers || ids.has(candidate)) return false;
  return servers.some((s) => s.id === candidate) && (parents.get(candidate) ?? null) === null;
}

/** The record with a new group and, when `parent` is given, that parent (null: none). */
function moved(server: Server, group: string | null, parent?: string | null): Server {
  const next: Server = { ...server, folder: group };
  if (parent === undefined) return next;
  if (parent === null) delete next.parent;
  else next.parent = parent;
  return next;
}

const sameOrder = (a: readonly Server[], b: readonly Server[]) => a.every((s, i) => s.id === b[i]?.id);

function finish(before: readonly Server[], after: Server[], changed: Server[]): ServerListChange | null {
  const orderChanged = !sameOrder(before, after);
  if (changed.length === 0 && !orderChanged) return null;
  return { servers: after, changed, orderChanged };
}

/** The list after dropping the entries `ids` (in that order) on `target`; null when nothing happens. */
export function planDrop(
  servers: readonly Server[],
  ids: readonly string[],
  target: ServerDropTarget,
): ServerListChange | null {
  const parents = effectiveParents(servers);
  const dragged = ids
    .map((id) => servers.find((s) => s.id === id))
    .filter((s): s is Server => s !== undefined);
  if (dragged.length === 0) return null;
  const draggedIds = new Set(dragged.map((s) => s.id));
  if (target.kind === 'row' && draggedIds.has(target.id)) return null;
  const targetParent = target.kind === 'row' ? target.parent : null;
  if (targetParent !== null && !validCandidate(servers, parents, draggedIds, targetParent)) return null;

  const rest = servers.filter((s) => !draggedIds.has(s.id));
  let group: string | null;
  let position: number;
  if (target.kind === 'row') {
    const anchor = targetParent ?? target.id;
    const groupOf = servers.find((s) => s.id === anchor);
    const at = rest.findIndex((s) => s.id === target.id);
    if (!groupOf || at < 0) return null;
    group = ownGroupOf(groupOf);
    position = at + (target.after ? 1 : 0);
  } else if (target.kind === 'group') {
    group = target.folder;
    const first = rest.findIndex((s) => ownGroupOf(s) === group);
    position = first < 0 ? rest.length : first;
  } else {
    group = null;
    position = rest.findLastIndex((s) => ownGroupOf(s) === null) + 1;
  }

  const changedIds = new Set<string>();
  const placed = dragged.map((s) => {
    const parent = parents.get(s.id) ?? null;
    if (ownGroupOf(s) === group && parent === targetParent) return s;
    changedIds.add(s.id);
    const reparent = parent !== targetParent || parentIdOf(s) !== null;
    return moved(s, group, reparent ? targetParent : undefined);
  });
  // Children follow their head into its new group.
  const followed = rest.map((s) => {
    const parent = parents.get(s.id) ?? null;
    if (parent === null || !changedIds.has(parent) || ownGroupOf(s) === group) return s;
    changedIds.add(s.id);
    return moved(s, group);
  });

  const after = [...followed.slice(0, position), ...placed, ...followed.slice(position)];
  const changed = [...placed, ...followed].filter((s) => changedIds.has(s.id));
  return finish(servers, after, changed);
}

/** The list after nesting `ids` under `parentId`, or taking them out with null; null when nothing happens. */
export function planNest(
  servers: readonly Server[],
  ids: readonly string[],
  parentId: string | null,
): ServerListChange | null {
  const parents = effectiveParents(servers);
  const idSet = new Set(ids);
  const parent = parentId === null ? undefined : servers.find((s) => s.id === parentId);
  if (parentId !== null && (!parent || !validCandidate(servers, parents, idSet, parentId))) return null;

  const movedEntries = servers.filter((s) => idSet.has(s.id));
  if (movedEntries.length === 0) return null;
  const anchor = parentId ?? parents.get(movedEntries[0].id) ?? null;
  if (anchor === null) return null;

  const changed: Server[] = [];
  const placed = movedEntries.map((s) => {
    const group = parent ? ownGroupOf(parent) : ownGroupOf(s);
    if ((parents.get(s.id) ?? null) === parentId && ownGroupOf(s) === group) return s;
    const next = moved(s, group, parentId);
    changed.push(next);
    return next;
  });

  const others = servers.filter((s) => !idSet.has(s.id));
  const lastChild = others.findLastIndex((s) => parents.get(s.id) === anchor);
  const at = (lastChild >= 0 ? lastChild : others.findIndex((s) => s.id === anchor)) + 1;
  const after = [...others.slice(0, at), ...placed, ...others.slice(at)];
  return finish(servers, after, changed);
}

export const NEST_PUSH_PX = 36;

/** What the pointer is over while entries are dragged. */
export interface DragPoint {
  /** The hovered item's reorder id: an entry id, or "grp:" + a group name for a group head. */
  hovered: string | null;
  /** Whether the pointer is in the lower half of the hovered item. */
  after: boolean;
  /** The drop zone under the pointer: "srv:ungrouped", "grp:" + name, or another. */
  zone: string | null;
  /** Horizontal distance moved since the press. */
  dx: number;
}

/** Where a drag lands, and the entry it nests under by a push to the right. */
export interface DropPlace {
  target: ServerDropTarget;
  under: string | null;
}

/**
 * The target of a drag of `dragged` at `point`. `shownChildren` gives a
 * family head's children as drawn (empty when the family is collapsed).
 */
export function dropTargetAt(
  servers: readonly Server[],
  dragged: readonly string[],
  point: DragPoint,
  shownChildren: (headId: string) => readonly string[],
): DropPlace | null {
  const { hovered, zone } = point;
  if (hovered !== null && hovered.startsWith('grp:'))
    return { target: { kind: 'group', folder: hovered.slice(4) }, under: null };
  const draggedSet = new Set(dragged);
  const parents = effectiveParents(servers);
  const entry = hovered === null ? undefined : servers.find((s) => s.id === hovered);
  if (entry) {
    if (draggedSet.has(entry.id)) return null;
    if (point.dx >= NEST_PUSH_PX) {
      const head = parents.get(entry.id) ?? entry.id;
      if (!validCandidate(servers, parents, draggedSet, head)) return null;
      const last =
        shownChildren(head)
          .filter((id) => !draggedSet.has(id))
          .at(-1) ?? head;
      return { target: { kind: 'row', id: last, after: true, parent: head }, under: head };
    }
    let parent = parents.get(entry.id) ?? null;
    if (parent === null && point.after && shownChildren(entry.id).length > 0) parent = entry.id;
    if (parent !== null && !validCandidate(servers, parents, draggedSet, parent)) return null;
    return { target: { kind: 'row', id: entry.id, after: point.after, parent }, under: null };
  }
  if (zone === 'srv:ungrouped') return { target: { kind: 'ungrouped' }, under: null };
  if (zone !== null && zone.startsWith('grp:'))
    return { target: { kind: 'group', folder: zone.slice(4) }, under: null };
  return null;
}
