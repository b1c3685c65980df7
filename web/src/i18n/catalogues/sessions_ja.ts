// The Japanese texts of the conversations panel, the agents view, the fork
// dialog and the phone switch.

const messages: Record<string, string> = {
  'sessions.title': 'エージェントのセッション履歴',
  'sessions.tip': 'エージェントのセッション履歴\n過去の会話を探して再開・分岐します',
  'sessions.viewSessions': 'セッション',
  'sessions.viewAgents': 'エージェント',
  'sessions.search': '検索…',
  'sessions.scopeAll': 'すべて',
  'sessions.scopeCwd': '現在のフォルダー',
  'sessions.empty': '再開できるセッションはありません',
  'sessions.more': 'さらに表示',
  'sessions.itemMenu': 'その他の操作',
  'sessions.badId': '再開できません: セッション ID の形式が正しくありません',
  'sessions.menuResume': '新しいタブで再開',
  'sessions.menuViewLog': 'ログを見る',
  'sessions.menuCopyCmd': '再開コマンドをコピー',
  'sessions.menuCopyId': 'セッション ID をコピー',
  'sessions.menuCopyPath': 'ログのパスをコピー',
  'sessions.menuOpenLog': 'ログファイルを開く',
  'sessions.menuOpenCwd': '作業フォルダーを開く',
  'sessions.logEmpty': '表示する会話はありません',
  'sessions.roleUser': 'あなた',
  'agents.none': '動作中のエージェントはありません',
  'agents.viewList': 'リスト',
  'agents.viewBoard': 'ボード',
  'agents.emptyHint':
    '接続したタブで Claude/Codex などを実行すると、ここに状態が表示されます。行をクリックするとそのタブへ移動します。',
  'agents.sendEnter': 'Enter を送る',
  'agents.sendEsc': 'Esc を送る',
  'agents.queued': '待機中',
  'agents.queuePlaceholder': '終わったら送るプロンプト…',
  'agents.sendPlaceholder': 'プロンプトを送る…',
  'agents.queue': 'キューへ',
  'agents.send': '送信',
  'board.working': '作業中',
  'board.need': '対応が必要',
  'board.review': '完了 · 確認待ち',
  'board.idle': '休止中',
  'board.empty': 'なし',
  'board.unread': '新着',
  'review.toolbar': '変更を確認 (git diff · 行コメント)',
  'queue.inLine': '{n} 件待機',
  'fork.menu': '↱ 新しいタブに分岐',
  'fork.tip':
    '会話を分岐\nここまでの会話を新しいタブにコピーし、別の方向へ進めます。このタブはそのまま残ります。',
  'fork.unsupported': '会話を分岐 — {agent} では使えません\n分岐できるのは Claude と Codex の会話だけです。',
  'fork.noSession':
    '会話を分岐 — まだ準備できていません\nこのタブでエージェントが一度答えると使えます。その時点でアプリがどの会話かを知ります。',
  'fork.noHook':
    "会話を分岐 — このサーバーに Claude フックがありません\nコマンドパレット → 'Claude フックをインストール' を実行し、Claude に一度答えさせてください。",
  'fork.noHookOpen':
    "このサーバーのセットアップ確認を開きました。'Claude フック' の行でインストールを押してください。Claude が一度答えると分岐できます。",
  'fork.noAgent': 'このタブに Claude や Codex の会話は見つかりませんでした。',
  'fork.title': '会話を分岐',
  'fork.sub':
    '“{name}” の会話を新しいタブにコピーし、別のことを試せるようにします。元のタブはそのまま残ります。',
  'fork.worktree': 'フォルダーも分岐する (新しい git ワークツリー)',
  'fork.worktreeHint':
    '新しいブランチの別フォルダーで始まるので、二つのエージェントが互いのファイルを上書きしません。コミットしていない変更は引き継がれません。git リポジトリでなければ同じフォルダーで始まります。',
  'fork.worktreeOff':
    'ここでは使えません (bash 系のシェルでないか、そのシェルが開けないフォルダー)。同じフォルダーで始まります。',
  'fork.branch': '新しいブランチ名',
  'fork.command': '実行するコマンド',
  'fork.skipPerm': '元と同じく、権限の確認なしで実行されます。',
  'fork.go': '分岐',
  'phone.thisPc': 'この PC',
  'phone.failed': '{name} でスマホ連携を設定できませんでした: {why}',
  'phone.mark': 'スマホから操作可能 (/rc 有効)',
};

export default messages;
