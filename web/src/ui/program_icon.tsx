// The program's icon as the page draws it: the same drawing as the desktop
// icon (src/shell/program/corvella.svg), so the two read as one mark.

export function ProgramIcon({ size, className }: { size: number; className?: string }) {
  return (
    <svg className={className} width={size} height={size} viewBox="0 0 32 32" aria-hidden="true">
      <rect width="32" height="32" rx="7" fill="#090b11" />
      <path d="M22.36 9.64A8.5 8.5 0 1 0 22.36 22.36" fill="none" stroke="#7aa2f7" strokeWidth="4" />
    </svg>
  );
}
