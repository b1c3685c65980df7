// PC リンクが失敗した理由、コード別の文言（日本語）。

const messages: Record<string, string> = {
  'peer.err.notInvite': 'Corvella の招待コードではありません（corvella-join: で始まるはずです）',
  'peer.err.inviteCut':
    '招待コードが途中で切れているか、変更されています — コード全体をもう一度コピーしてください',
  'peer.err.inviteUnreadable': '招待コードを読み取れません — コード全体をもう一度コピーしてください',
  'peer.err.inviteNewer': 'この招待は新しいバージョンの Corvella で作られました — 更新してください',
  'peer.err.inviteBad': '招待コードが正しくありません',
  'peer.err.noLink': 'この PC リンクはもうありません',
  'peer.err.linkClosed': '接続は閉じられています',
  'peer.err.lanNotFound':
    'このネットワークでメイン PC が見つかりません — 両方の PC が同じルーターにつながっているか確認してください',
  'peer.err.noKey': 'この PC のリンクキーがありません — 新しい招待を受け取ってください',
  'peer.err.mboxChannel': 'メールボックスのチャネルを開けません: {a}',
  'peer.err.mboxRead': 'メールボックスを読めません: {a}',
  'peer.err.mbox': 'メールボックス: {a}',
  'peer.err.mboxTooBig': 'メールボックスのレターが大きすぎます',
  'peer.err.mboxLost': 'メールボックスの接続が切れました',
  'peer.err.serverSilent': 'サーバーが応答しません',
  'peer.err.unreachable': '{a} に到達できません（ファイアウォールかアドレスを確認してください）',
  'peer.err.hostKeyChanged': 'サーバーの鍵が招待のものと違います — 新しい招待を受け取ってください',
  'peer.err.connectFail': '{a} に接続できません: {b}',
  'peer.err.keyUnreadable': 'リンクキーを読めません: {a}',
  'peer.err.authError': '認証エラー: {a}',
  'peer.err.keyRefused':
    'サーバーがこの PC の鍵を受け付けませんでした（リンクが終了したか、招待の期限が切れています）',
  'peer.err.channel': 'チャネルを開けません: {a}',
  'peer.err.execFail': 'コマンドを送れません: {a}',
  'peer.err.sendFail': '送信に失敗しました: {a}',
  'peer.err.putSlow': 'レターの送信に時間がかかりすぎています',
  'peer.err.mboxInstall': 'サーバーにメールボックスを設定できません: {a}',
  'peer.err.serverMbox': 'サーバーのメールボックス: {a}',
  'peer.err.lanLost': 'このネットワーク上のその PC との接続が切れました',
  'peer.err.noLead': 'リードタブが見つかりません — タブが接続されてからもう一度お試しください',
  'peer.err.noFingerprint':
    'このサーバーの鍵のフィンガープリントがまだ分かりません — 一度サーバーに接続してからもう一度お試しください',
  'peer.err.noRoute':
    'この PC のローカルネットワークアドレスが見つからず、メールボックスに使えるサーバーもありません — ネットワークを確認するか、SSH サーバーのタブをリードに選んでください',
  'peer.err.inviteExpired': '招待の期限が切れています — メイン PC で新しく作ってください',
  'peer.err.inviteExpiredShort': '招待の期限が切れています',
  'peer.err.alreadyJoined': 'この招待ですでにリンクしています',
  'peer.err.noAnswer': 'メイン PC から応答がありません — 新しい招待を受け取ってください',
  'peer.err.hostLost': 'メイン PC との接続が切れました — もう一度参加してください',
  'peer.err.inviteUsed': 'この招待はすでに使われています',
  'peer.err.serverLost': 'サーバーとの接続が切れました — もう一度参加してください',
  'peer.err.noPath': 'この招待にはメイン PC に到達する方法がありません',
  'peer.err.lanNotFoundFw':
    'このネットワークでメイン PC が見つかりません（{a}） — 両方の PC が同じルーターにつながっているか、メイン PC のファイアウォールが Corvella を許可しているか確認してください',
  'peer.err.denied': 'メイン PC が参加を拒否しました',
  'peer.err.noInvite': 'その招待はもうありません',
  'peer.err.noJoin': '参加リクエストがありません',
  'peer.err.noLinkThat': 'そのリンクはもうありません',
  'peer.err.cleanupFail': 'リンクは解除しましたが、サーバーを片付けられませんでした: {a}',
  'peer.err.badName': "名前が空か、':' が含まれています",
  'peer.err.tabGone': '今はそのタブを見られません',
  'peer.err.noLocalTab': 'この PC のタブが開いていません',
  'peer.err.readFail': '読み取れませんでした',
  'peer.err.joinChanged':
    '参加リクエストが変わりました — いま表示されている絵を相手の PC ともう一度見比べてください',
  'peer.err.peerOffline': "'{a}' に接続していません — その PC が戻ると再び表示されます",
  'peer.err.noReply': "'{a}' が {b} 秒以内に応答しませんでした",
  'peer.err.moreOff':
    "'{a}' はヘルパーを追加で開かない設定です — その PC のリンクメニューでオンにしてください",
  'peer.err.moreExists': "その PC にはすでに '{a}' のヘルパーがあります",
  'peer.err.moreFull': "'{a}' にはすでにヘルパーが {b} 個あります — 一つを切断してからもう一度お試しください",
  'peer.err.noPc': "'{a}' という名前のリンク済み PC はありません",
};

export default messages;
