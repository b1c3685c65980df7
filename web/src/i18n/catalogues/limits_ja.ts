// 使用上限の警告、Codex への引き継ぎ、戻ったときのブリーフィングの文言（日本語）。

const messages: Record<string, string> = {
  'limit.title': 'Claude の5時間使用量 {pct}%',
  'limit.eta': 'このペースだと {time} ごろ上限に達します（推定）',
  'limit.resets': '{time} にリセット',
  'limit.hint': '上限が近づいています。Codex で続けられます。',
  'limit.continue': 'Codex で続けますか？',
  'limit.seeUsage': '使用量を見る',
  'limit.noClaudeTab':
    '引き継ぐ Claude のタブがありません — 先に Claude が作業していたタブを開いてください。',
  'limit.handoverAsk':
    "'{tab}' のフォルダー（{cwd}）で新しいタブに Codex を起動しますか？ Claude の最後の回答が最初のメッセージとして渡されます。Claude のタブはそのまま残ります。",
  'brief.title': '離れている間に',
  'brief.since': '{time} 以降',
  'brief.waiting': 'あなたを待っています',
  'brief.trouble': '停止または失敗',
  'brief.finished': '完了',
  'brief.usage': '使用量',
  'brief.plan': '{agent} · 5時間 {s} · 週 {w}',
  'brief.resets': '{time} にリセット',
  'brief.quiet': '対応が必要なものはありません — すべて順調です。',
  'brief.sumUp': 'アシスタントに要約を頼む',
  'brief.notInstalled': '{cmd} が未インストール',
  'brief.reason.error': '接続エラー',
  'brief.reason.closed': '切断',
  'brief.reason.stuck': '停止',
};

export default messages;
