// 用量上限警告、交给 Codex 接手以及回来时的简报文案（中文）。

const messages: Record<string, string> = {
  'limit.title': 'Claude 5 小时用量已达 {pct}%',
  'limit.eta': '按当前速度，大约 {time} 达到上限（估计）',
  'limit.resets': '{time} 重置',
  'limit.hint': '接近上限。可以在 Codex 中继续。',
  'limit.continue': '在 Codex 中继续？',
  'limit.seeUsage': '查看用量',
  'limit.noClaudeTab': '没有可交接的 Claude 标签页 — 请先打开 Claude 工作的那个标签页。',
  'limit.handoverAsk':
    "在 '{tab}' 的文件夹（{cwd}）中用新标签页启动 Codex？Claude 的最后一条回答会作为第一条消息一并发送。Claude 标签页保持不变。",
  'brief.title': '你离开期间',
  'brief.since': '自 {time} 以来',
  'brief.waiting': '等待你处理',
  'brief.trouble': '卡住或失败',
  'brief.finished': '已完成',
  'brief.usage': '用量',
  'brief.plan': '{agent} · 5 小时 {s} · 每周 {w}',
  'brief.resets': '{time} 重置',
  'brief.quiet': '没有需要你处理的事 — 一切正常。',
  'brief.sumUp': '请助手总结',
  'brief.notInstalled': '{cmd} 未安装',
  'brief.reason.error': '连接错误',
  'brief.reason.closed': '已断开',
  'brief.reason.stuck': '卡住',
};

export default messages;
