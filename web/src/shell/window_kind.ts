/** Which of the program's windows this page is, decided once from its address. */
export type WindowKind =
  | { kind: 'sftp'; serverId: string; label: string }
  | { kind: 'assistant'; label: 'assistant' }
  | { kind: 'review'; label: 'review' }
  | { kind: 'main'; label: 'main' };

export function windowKindOf(search: string): WindowKind {
  const query = new URLSearchParams(search);
  const sftp = query.get('sftp');
  if (sftp) return { kind: 'sftp', serverId: sftp, label: `sftp-${sftp}` };
  if (query.has('assistant')) return { kind: 'assistant', label: 'assistant' };
  if (query.has('review')) return { kind: 'review', label: 'review' };
  return { kind: 'main', label: 'main' };
}
