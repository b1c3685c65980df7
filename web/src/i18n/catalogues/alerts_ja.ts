// Texts of the alerts, the attention bell, the resume card and the start-up pills (Japanese).

const messages: Record<string, string> = {
  'notify.digest': 'エージェント通知 {n} 件',
  'attn.bellHint': '確認待ち {n} 件 — クリックで一覧（{key}: いちばん長く待っているものへ）',
  'attn.bellHintNoKey': '確認待ち {n} 件 — クリックで一覧',
  'attn.bellNone': '確認するものはありません',
  'attn.title': '確認待ち',
  'attn.need': '応答が必要',
  'attn.done': '完了（未確認）',
  'attn.markAll': 'すべて既読',
  'attn.empty': 'いま応答を待っているものはありません',
  'attn.replyPh': '返答を入力して Enter',
  'attn.allow': '許可',
  'attn.deny': '拒否',
  'attn.sent': '送信しました',
  'attn.noKeys': 'この質問はボタンでは答えられません — 文章で返答するか、そのタブで選んでください',
  'attn.notWaiting': 'そのエージェントはもう返答を待っていません',
  'agents.justNow': 'たった今',
  'agents.forMin': '{n} 分経過',
  'agents.forHour': '{h} 時間 {m} 分経過',
  'resume.cardTitle': '前回のセッションを再開',
  'resume.badge': '前回の会話を再開',
  'resume.open': '開く',
  'resume.run': '再開',
  'resume.runAll': 'すべて再開',
  'resume.autoAsk': '今後、再起動後に会話を自動で再開しますか？',
  'resume.autoYes': '自動で再開',
  'resume.autoNo': '毎回確認',
  'resume.skipsPerms': '権限確認をスキップ',
  'resume.skipsPermsH':
    '最初の起動時と同じく、権限確認をスキップして再開します（--dangerously-skip-permissions）。',
  'sessions.justNow': 'たった今',
  'sessions.minAgo': '{n} 分前',
  'sessions.hourAgo': '{n} 時間前',
  'sessions.dayAgo': '{n} 日前',
  'term.freshStart': '続ける会話がありません — 新しく始めます',
  'term.rootRefusal':
    'Claude Code は root 権限での --dangerously-skip-permissions を拒否して終了しました。起動コマンドはサーバー設定で直せます。',
  'term.rootRefusalLocal':
    'Claude Code は root 権限での --dangerously-skip-permissions を拒否して終了しました。この PC のシェルは root で動いています。このオプションを付けずに Claude を起動するか、Corvella を一般ユーザーで実行してください。',
  'term.openServerSettings': 'サーバー設定を開く',
  'term.noTmux':
    'このホストには tmux がないため、起動コマンドをスキップしました。tmux があれば切断されてもエージェントは動き続けます',
  'term.installTmux': 'tmux をインストール',
  'term.retryStartup': '再試行',
  'term.runWithoutTmux': 'tmux なしで実行',
  'term.cmdMissing':
    "このホストで '{cmd}' が見つからないため、起動コマンドをスキップしました — 未インストールか PATH にありません",
  'term.installAndRun': '{cmd} をインストールして実行',
  'term.pathRetry': '~/.local/bin を PATH に加えて再試行',
};

export default messages;
