// The front-end reads from the top down: each folder imports only from the
// floors below it, so a newcomer can read it floor by floor and a feature can
// be added by touching its own folder and the room that composes the store.
//
// Floors, lowest first:
//   api/ ipc/ i18n/ theme/ generated/   the call layer, texts and looks
//   store/                              store primitives and shared records
//   ui/                                 shared pieces of the page
//   features/<name>/                    one folder per feature
//   app/                                where the main store is composed
//   shell/                              the windows and their start-up
//
// Type-only imports vanish when the code is compiled, so they tie nothing at
// run time: a feature may name the composed store's type. Test files and
// their fixtures sit above the floor they test, since they wire a whole
// store, so the floor rules look at production files only; circles are
// checked everywhere.

const TEST_FILE = '(\\.test\\.tsx?|_fixture\\.ts)$';
const RUN_TIME = { dependencyTypesNot: ['type-only'] };

function floorRule(name, comment, fromPath, forbiddenPaths) {
  return {
    name,
    comment,
    severity: 'error',
    from: { path: fromPath, pathNot: TEST_FILE },
    to: { path: forbiddenPaths, ...RUN_TIME },
  };
}

module.exports = {
  forbidden: [
    {
      name: 'no-circular',
      comment: 'A run-time import circle makes the load order decide what a module sees.',
      severity: 'error',
      from: {},
      to: { circular: true, viaOnly: RUN_TIME },
    },
    floorRule(
      'base-imports-nothing-above',
      'The call layer, texts and themes stand on nothing of the page.',
      '^src/(api|ipc|i18n|theme|generated)/',
      '^src/(store|ui|features|app|shell|testing)/',
    ),
    floorRule(
      'store-imports-no-feature',
      'store/ holds primitives and shared records; features build on it, not the other way.',
      '^src/store/',
      '^src/(ui|features|app|shell|testing)/',
    ),
    floorRule(
      'ui-imports-no-feature',
      'Shared pieces of the page know no feature.',
      '^src/ui/',
      '^src/(features|app|shell|testing)/',
    ),
    floorRule(
      'feature-imports-no-app',
      'A feature reaches the main store through store/main_access, never the room that composes it.',
      '^src/features/',
      '^src/(app|shell|testing)/',
    ),
    floorRule(
      'app-imports-no-shell',
      'The composed store is below the windows that use it.',
      '^src/app/',
      '^src/(shell|testing)/',
    ),
  ],
  options: {
    doNotFollow: { path: 'node_modules' },
    exclude: { path: '\\.py$' },
    tsConfig: { fileName: 'tsconfig.json' },
    // Records type-only imports as such, so the rules above can let them pass.
    tsPreCompilationDeps: true,
    enhancedResolveOptions: {
      exportsFields: ['exports'],
      conditionNames: ['import', 'require', 'node', 'default', 'types'],
      extensions: ['.ts', '.tsx', '.js', '.mjs', '.cjs', '.json'],
    },
    reporterOptions: {
      dot: { collapsePattern: 'node_modules/(@[^/]+/[^/]+|[^/]+)' },
      archi: { collapsePattern: '^src/(features/[^/]+|[^/]+)/' },
    },
  },
};
