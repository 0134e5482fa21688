// The checks of a run's own report (skips.js): each way a run could pass while testing nothing
// or skipping what it must not is caught, and docs/windows.md names every allowed skip.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { allowedSkips, googleTestResults, judge, tapResults } from './skips.js';

const here = path.dirname(fileURLToPath(import.meta.url));

// A GoogleTest report of the given tests: [suite, name, 'ok' | 'skipped' | 'failed' | 'notrun'].
function report(...tests) {
  const suites = new Map();
  for (const [suite, name, how] of tests) {
    if (!suites.has(suite)) suites.set(suite, []);
    suites.get(suite).push({
      name,
      status: how === 'notrun' ? 'NOTRUN' : 'RUN',
      result: how === 'skipped' ? 'SKIPPED' : 'COMPLETED',
      ...(how === 'failed' ? { failures: [{ failure: 'x', type: '' }] } : {}),
    });
  }
  return { testsuites: [...suites].map(([name, testsuite]) => ({ name, testsuite })) };
}
const units = (run, ...tests) => judge(run, googleTestResults(report(...tests)));

test('a unit run passes with its own skips and fails on any other, naming it', () => {
  const rows = [
    ['standard', 'WindowsFiles.otherOwnersAreRefused', []],
    ['administrator', 'WindowsFiles.otherOwnersAreRefused', ['WindowsFiles.otherOwnersAreRefused was skipped, and the administrator run allows no such skip']],
    ['wine', 'Cases/WindowsDescriptors.secureJudgesTheAccessList/denyEntry', []],
    ['standard', 'Cases/WindowsDescriptors.secureJudgesTheAccessList/denyEntry', ['Cases/WindowsDescriptors.secureJudgesTheAccessList/denyEntry was skipped, and the standard run allows no such skip']],
    ['wine', 'Records.anythingElse', ['Records.anythingElse was skipped, and the wine run allows no such skip']],
  ];
  for (const [run, name, want] of rows) {
    const [suite, t] = [name.slice(0, name.indexOf('.')), name.slice(name.indexOf('.') + 1)];
    assert.deepEqual(units(run, ['Records', 'ran', 'ok'], [suite, t, 'skipped']), want, `${run} ${name}`);
  }
});

test('a unit run that ran nothing, or failed a test, fails', () => {
  assert.deepEqual(units('wine'), ['the report shows no test that ran']);
  assert.deepEqual(units('wine', ['Records', 'left out', 'notrun']), ['the report shows no test that ran']);
  assert.deepEqual(units('standard', ['WindowsFiles', 'otherOwnersAreRefused', 'skipped']), ['the report shows no test that ran']);
  assert.deepEqual(units('msvc', ['Records', 'ran', 'ok'], ['Records', 'broke', 'failed']), ['Records.broke failed']);
});

test("the black-box suite's TAP report is judged by the names tests/lib/windows.js gives", () => {
  const tap = [
    'TAP version 13',
    '# Subtest: invocation',
    '    ok 1 - a plain run \\# one',
    '    ok 2 - a project with a Latin-1 letter # SKIP the Windows command line is UTF-16',
    '    ok 3 - a state directory open to the group # SKIP Wine shows no group permission',
    'ok 1 - invocation',
    '1..1',
  ].join('\n');
  const results = tapResults(tap);
  assert.deepEqual(results.map((r) => r.name), ['a plain run # one', 'a project with a Latin-1 letter', 'a state directory open to the group', 'invocation']);
  assert.deepEqual(judge('e2e-wine', results), []);
  assert.deepEqual(judge('e2e-native', results), ['a state directory open to the group was skipped, and the e2e-native run allows no such skip']);
  assert.deepEqual(judge('e2e-native', tapResults('not ok 1 - broke\nok 2 - fine')), ['broke failed']);
  assert.deepEqual(judge('e2e-wine', tapResults('ok 1 - only # SKIP why')), ['the report shows no test that ran', 'only was skipped, and the e2e-wine run allows no such skip']);
});

test('every allowed skip of a unit run is named in docs/windows.md, with every run', () => {
  const docs = readFileSync(path.join(here, '..', '..', 'docs', 'windows.md'), 'utf8');
  for (const run of ['wine', 'administrator', 'standard', 'msvc']) {
    for (const { name, reason } of allowedSkips(run)) {
      assert.ok(reason.length > 10, `${run} ${name} has a reason`);
      assert.ok(docs.includes(`\`${name.replace(/\/\*$/, '')}`), `docs/windows.md names ${name} (${run})`);
    }
  }
  assert.throws(() => allowedSkips('wine', 'wine\tno reason'), /run<TAB>name<TAB>reason/);
});
