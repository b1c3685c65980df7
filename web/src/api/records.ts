// Records that cross the page <-> backend boundary, as the backend writes
// and reads them. The generated backendApi refers to these names; a record
// the page does not look into yet stays open (index signature) until its
// feature gives it its full shape.

export type AgentKind = 'claude' | 'codex' | 'gemini' | 'opencode';

/** A folder and agent named on the command line (`take_initial_cwd`, `open-cwd`). */
export type LaunchArgs = {
  cwd: string;
  /** The folder's exact bytes (base64) when its name is not UTF-8. */
  cwdBytes?: string;
  agent: AgentKind | null;
};

/** A saved window place: outer position in physical pixels, inner size in logical pixels. */
export type AssistantGeom = { x: number; y: number; w: number; h: number };

export type MenuLabels = { open: string; terminal: string };

export type Settings = { [key: string]: unknown };

export type EnvVar = { key: string; value: string };

export type Server = { id: string; name: string; host: string; [key: string]: unknown };

export type Folder = { name: string };

export type Snippet = { id: string; name: string; body: string; [key: string]: unknown };

export type Project = { path: string; coord: boolean; budgetUsd: number; daemon: boolean };

export type Workspace = { [key: string]: unknown };

export type Recipe = { id: string; [key: string]: unknown };

export type Config = {
  version: number;
  settings: Settings;
  folders: Folder[];
  servers: Server[];
  snippets: Snippet[];
  projects: Project[];
  workspaces: Workspace[];
  recipes: Recipe[];
};

export type ExportCounts = {
  servers: number;
  secrets: number;
  keys: number;
  projects: number;
  recipes: number;
  pinned: number;
  settings: boolean;
};

export type ImportCounts = {
  added: number;
  updated: number;
  secrets: number;
  keys: number;
  projects: number;
  recipes: number;
  pinned: number;
  settings: boolean;
  settingsChanged: number;
};

export type FileEntry = {
  name: string;
  /** The name's exact bytes (base64) when they are not UTF-8; `name` shows them with U+FFFD. */
  nameBytes?: string;
  path: string;
  /** The same for the path. */
  pathBytes?: string;
  isDir: boolean;
  size: number;
  mtime: number;
  /** "link" for a symbolic link, which is listed as itself, never as what it points to. */
  kind?: 'dir' | 'file' | 'link' | 'special';
  /** A link's target, as stored. */
  target?: string;
  /** For what is neither a file, a folder nor a link: what it is ("a FIFO"). Never opened. */
  special?: string;
};

export type SpecialDirs = { home: string; desktop: string | null; downloads: string | null };

export type LocalParams = {
  cols: number;
  rows: number;
  shell?: string | null;
  // The folder goes beside the record, by its exact bytes (`localConnect`'s `cwd`).
  startup?: string | null;
  env: EnvVar[];
  admin: boolean;
};

export type PaneAgentSession = {
  agent: AgentKind;
  args: string[];
  cwd: string | null;
  startedMs: number;
  sessionId: string | null;
};

export type ConnectParams = {
  host: string;
  port: number;
  user: string;
  auth: string;
  password?: string | null;
  passphrase?: string | null;
  keyPath?: string | null;
  serverId?: string | null;
  term?: string | null;
  cols: number;
  rows: number;
  // The folder goes beside the record, by its exact bytes (`sshConnect`'s `cwd`).
  env?: EnvVar[] | null;
  startup?: string | null;
  forwards?: unknown[] | null;
  jumpServerId?: string | null;
  applyDralPreset?: boolean | null;
  shellIntegration?: boolean | null;
};

export type ProbeParams = {
  host: string;
  port: number;
  user: string;
  auth: string;
  serverId: string | null;
  keyPath: string | null;
  secret: string | null;
  jump: string | null;
};

export type SshConfigHost = {
  alias: string;
  host: string;
  user: string;
  port: number;
  key: string | null;
  jump: string | null;
  saved: boolean;
  /** What reading the host left out: unused keywords, pattern and Match blocks, extra names, unresolved jumps and includes. */
  notes: SshConfigNote[];
};

export type SshConfigNote = { kind: string; detail: string; file: string; line: number };

/**
 * The listing as the backend sends it: each block that may reach many hosts
 * (a pattern or Match block) written once in `blocks`, and each host naming
 * the first blocks that reach it by index and counting the rest.
 */
export type SshConfigListing = {
  hosts: (SshConfigHost & { blocks: number[]; moreBlocks: number })[];
  blocks: SshConfigNote[];
};

export type GeneratedKey = { privatePath: string; publicKey: string };

export type SessionInfo = {
  id: string;
  cwd: string;
  /** The folder's exact bytes (base64) when its name is not UTF-8. */
  cwdBytes?: string;
  ageSecs: number;
  attached: boolean;
};

export type ReattachInfo = { from: number; position: number; lost: boolean };

export type ConversationEntry = {
  sessionId: string;
  agent: AgentKind;
  title: string;
  cwd: string;
  mtimeMs: number;
  path: string;
};

export type ConversationMessage = { role: string; text: string };

export type ChiefConfig = {
  serverId: string | null;
  on: boolean;
  place: string;
  tmux: boolean;
  trust: boolean;
};

export type ChiefFolder = { folder: string; resume: boolean };

/** One pane as the coordination registry knows it (`coord_update` takes it whole). */
export type CoordPane = {
  sessionId: string;
  name: string;
  cwd: string;
  agentState: string;
  kind: string;
  tui: boolean;
  agent?: boolean | null;
  lead?: string | null;
  serverId?: string | null;
  allowOverride?: boolean | null;
  agentSession?: string | null;
  agentKind?: string | null;
  resumed?: boolean | null;
};

export type CoordServer = { name: string; kind: string; cwd: string };

export type CoordWindowReply = { ok: boolean; message?: string; error?: string; projects?: unknown[] };

export type BridgeReply = { ok: boolean; display: string; reply: unknown; silent: boolean };

export type UsageReport = { total: unknown; byProject: unknown[]; recent: unknown[] };

export type UsageDetail = { rows: unknown[]; recent: unknown[]; agents: unknown[] };

export type PlanUsage = { session: unknown; weekly: unknown; plan: unknown; available: boolean };

export type AgentPlan = { agent: string; session: unknown; weekly: unknown; plan: unknown };

export type SftpSession = { id: string; home: string };

export type DropUploadResult = {
  paths: string[];
  uploaded: number;
  failed: number;
  skipped: number;
  lastErr: string;
};

export type AssistantStatus = {
  installed: boolean;
  path: string;
  version: string;
  loggedIn: boolean;
  reason: string;
};

/** The whole argument object of `assistant_start`. */
export type AssistantStartArgs = {
  chatId: string;
  resumeSessionId: string | null;
  model: string | null;
  locale: string | null;
  tools: unknown;
};

/** The whole argument object of `assistant_pane_result` (empty texts where the pane has none). */
export type PaneResultQuery = {
  kind: string;
  serverId: string;
  agent: string;
  agentSession: string;
  cwd: string;
};

export type TransferEndpoint = { kind: string; serverId: string; cwd: string; name: string };

export type TransferPlan = {
  jobId: string;
  info: { dest: string; count: number; bytes: number; names: string[] };
};

export type TransferRunResult =
  | { ok: true; dest: string; count: number; bytes: number; files: { path: string; bytes: number }[] }
  | { ok: false };

/** `code` is null when the run timed out or no exit code came back. */
export type FanoutResult = { code: number | null; out: string; err: string; timedOut: boolean };

export type SnapshotResult = {
  ok: boolean;
  top: string;
  head: string;
  branch: string;
  tree: string;
  error: string;
  /** Submodules and nested repositories in the folder: a rewind leaves their files as they are. */
  nested: string[];
  /** Repositories of their own with no commit yet, which a save passes over. */
  skipped?: string[];
};

export type ReviewRun = { code: number; out: string; err: string; cut: boolean };

export type ToolResult = { code: number; stdout: string; stderr: string; missing: boolean };

export type BacklogFile = { path: string; text: string };

export type WorktreeProbeResult = {
  isWorktree: boolean;
  repo: string;
  branch: string;
  modified: number;
  untracked: number;
  merged: boolean;
  status: string[];
  diff: string[];
  truncated: boolean;
};

export type IncludeEntry = { path: string; kb: number; tooBig: boolean };

export type WorktreePrepResult = {
  ok: boolean;
  top: string;
  hasIncludeFile: boolean;
  includes: IncludeEntry[];
  truncated: boolean;
  setup: string[];
  setupError: string;
};

export type WorktreeListResult = {
  ok: boolean;
  repo: string;
  base: string;
  worktrees: {
    path: string;
    branch: string;
    merged: boolean;
    dirty: number;
    missing: boolean;
    locked: boolean;
    fresh: boolean;
  }[];
};

export type WorktreeCreateResult = { copied: number; failed: string[] };

/** The gateway's answer; its texts are "" when there is nothing to say, never null. */
export type GatewayStatus = {
  running: boolean;
  port: number;
  url: string;
  errorCode: string;
  error: string;
};

export type PeerMe = { pcName: string };

export type JoinPreview = {
  hostName: string;
  leadName: string;
  serverName: string;
  lanOnly: boolean;
  lanAddr: string;
  expiresAt: number;
  expired: boolean;
  mouse: boolean;
};

/** One tab of the other PC, as a link reports it. */
export type RemotePane = { sid: string; name: string; state: string; agent: boolean };

/** A joining PC waiting for this PC's user to compare the pictures and answer. */
export type JoinAsk = { linkId: string; guestName: string; emoji: string[]; os: string };

export type LinkListEntry = {
  linkId: string;
  name: string;
  role: 'host' | 'guest';
  serverName: string;
  status: string;
  lastSeen: number;
  route: string;
  leadName: string;
  leadSid: string;
  parent: string;
  more: boolean;
  created: number;
  panes: RemotePane[];
  mouse: boolean;
  error: string;
  version: string;
  /** Only on an inviting link whose joining PC waits for an answer. */
  ask?: JoinAsk;
};

/** The whole argument object of `peer_invite`; optional keys may be left out. */
export type PeerInviteArgs = {
  serverId?: string | null;
  leadSid: string;
  address?: string | null;
  mouse: boolean;
};

export type PeerInvite = {
  linkId: string;
  link: string;
  code: string;
  expiresAt: number;
  address: string;
  lanOnly: boolean;
  lanAddr: string;
};

export type PeerJoined = { linkId: string; emoji: string[] };

export type OpenMoreResult = { linkId: string; exists: boolean; cwd?: string; pc?: string };
