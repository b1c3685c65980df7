import { invokeCommand } from '../ipc/invoke';

const EDGES = ['North', 'South', 'East', 'West', 'NorthEast', 'NorthWest', 'SouthEast', 'SouthWest'] as const;

/** Without a native frame, the window's edges and corners resize it. */
export function WindowEdges() {
  return (
    <>
      {EDGES.map((direction) => (
        <div
          key={direction}
          className={`window-edge ${direction.toLowerCase()}`}
          onMouseDown={(e) => {
            if (e.button !== 0) return;
            e.preventDefault();
            invokeCommand('plugin:window|start_resize_dragging', { direction }).catch(() => {});
          }}
        />
      ))}
    </>
  );
}
