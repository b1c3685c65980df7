// The tool catalogue handed to each chat's start. The tools arrive with the
// tool runner; until then a chat has none.

export const TOOL_DEFS: unknown[] = [];
