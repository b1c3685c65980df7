// Output captured from real git (2.39) in small repositories made for the purpose.
export const GIT = {
  raw: ':100644 100644 8352675 0000000 M\u0000bin.dat\u0000:100644 100644 422c2b7 7be73ce M\u0000edit.c\u0000:100644 000000 2fa992c 0000000 D\u0000gone.txt\u0000:100644 100644 c1b0730 0000000 M\u0000noeol.txt\u0000:100644 100644 b00a0f1 30a44a5 R088\u0000moved.txt\u0000renamed.txt\u0000-\t-\tbin.dat\u00002\t1\tedit.c\u00000\t1\tgone.txt\u00001\t1\tnoeol.txt\u00001\t0\t\u0000moved.txt\u0000renamed.txt\u0000',
  untracked: 'dir with space/naïve.txt\u0000untracked.txt\u0000',
  status:
    ' M bin.dat\u0000M  edit.c\u0000D  gone.txt\u0000 M noeol.txt\u0000RM renamed.txt\u0000moved.txt\u0000',
  diff_edit:
    'diff --git a/edit.c b/edit.c\nindex 422c2b7..7be73ce 100644\n--- a/edit.c\n+++ b/edit.c\n@@ -1,2 +1,3 @@\n a\n-b\n+B\n+c\n',
  diff_noeol:
    'diff --git a/noeol.txt b/noeol.txt\nindex c1b0730..e25f181 100644\n--- a/noeol.txt\n+++ b/noeol.txt\n@@ -1 +1 @@\n-x\n\\ No newline at end of file\n+y\n\\ No newline at end of file\n',
  diff_bin:
    'diff --git a/bin.dat b/bin.dat\nindex 8352675..a903574 100644\nBinary files a/bin.dat and b/bin.dat differ\n',
  diff_rename:
    'diff --git a/moved.txt b/renamed.txt\nsimilarity index 88%\nrename from moved.txt\nrename to renamed.txt\nindex b00a0f1..30a44a5 100644\n--- a/moved.txt\n+++ b/renamed.txt\n@@ -6,3 +6,4 @@ five\n six\n seven\n eight\n+nine\n',
  diff_untracked:
    'diff --git a/untracked.txt b/untracked.txt\nnew file mode 100644\nindex 0000000..3e75765\n--- /dev/null\n+++ b/untracked.txt\n@@ -0,0 +1 @@\n+new\n',
  numstat_untracked: '1\t0\t/dev/null => untracked.txt\n',
  nocommit_raw: ':000000 100644 0000000 7898192 A\u0000a.txt\u00001\t0\ta.txt\u0000',
  nocommit_untracked: 'b.txt\u0000',
  nocommit_status: 'A  a.txt\u0000',
  nocommit_probe: [
    { code: 0, out: '/tmp/rvfix/n\n', err: '' },
    {
      code: 128,
      out: 'HEAD\n',
      err: "fatal: ambiguous argument 'HEAD': unknown revision or path not in the working tree.\nUse '--' to separate paths from revisions, like this:\n'git <command> [<revision>...] -- [<file>...]'\n",
    },
    { code: 1, out: '', err: '' },
  ],
  copy_raw:
    ':100644 100644 0970e47 0970e47 C100\u0000orig.txt\u0000copy.txt\u0000:100644 100644 0970e47 a6e0e24 M\u0000orig.txt\u00000\t0\t\u0000orig.txt\u0000copy.txt\u00001\t0\torig.txt\u0000',
  copy_status: 'C  copy.txt\u0000orig.txt\u0000M  orig.txt\u0000',
  notrepo: {
    code: 128,
    out: '',
    err: 'fatal: not a git repository (or any of the parent directories): .git\n',
  },
};
