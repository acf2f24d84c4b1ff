// Sums the results of every suite (ctest JUnit files, GoogleTest reports, vitest JSON reports) into
// one line. The failed tests are named first, so the end of a long log still says what broke.
//
// A ctest test that ran a GoogleTest program (a share of a suite) left that program's own report in
// gtest-<flavour>/<test name>.xml beside ctest-<flavour>.xml: its tests are counted one by one
// instead of the ctest test, and a process that failed although its tests passed (a leak or
// sanitizer report at exit, a crash after the last test) counts as one more failure. A share that
// died before writing its report counts as the one failure ctest saw.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

const folder = process.argv[2];
let passed = 0;
let failed = 0;
const failures = [];

const unescape = (text) =>
  text.replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');
const attribute = (tag, key) => unescape((tag.match(new RegExp(`\\b${key}="([^"]*)"`)) ?? [])[1] ?? '');

// Each <testcase …> with the text up to the next one (its failure or skip elements, if any).
function testcases(text) {
  const parts = text.split(/(?=<testcase\b)/).slice(1);
  return parts.map((part) => ({ tag: part.slice(0, part.indexOf('>') + 1), body: part }));
}

// A GoogleTest report: { passed, failed, names of the failed }.
function countGoogleTest(text, label) {
  const result = { passed: 0, failed: 0, failedNames: [] };
  for (const { tag, body } of testcases(text)) {
    const name = `${attribute(tag, 'classname')}.${attribute(tag, 'name')}`;
    if (/<failure\b/.test(body.split('</testcase>')[0])) {
      result.failed += 1;
      result.failedNames.push(`${label}: ${name}`);
    } else if (attribute(tag, 'result') === 'completed' && attribute(tag, 'status') === 'run') {
      result.passed += 1;
    }
  }
  return result;
}

function countCtest(name, text) {
  const flavour = name.replace(/^ctest-/, '').replace(/\.xml$/, '');
  const reports = join(folder, `gtest-${flavour}`);
  for (const { tag } of testcases(text)) {
    const test = attribute(tag, 'name');
    const status = attribute(tag, 'status');
    const report = join(reports, `${test}.xml`);
    if (/^[\w.-]+$/.test(test) && existsSync(report)) {
      const counted = countGoogleTest(readFileSync(report, 'utf8'), `${name}: ${test}`);
      passed += counted.passed;
      failed += counted.failed;
      failures.push(...counted.failedNames);
      if (status === 'fail' && counted.failed === 0) {
        failed += 1;
        failures.push(`${name}: ${test} (the process failed after its tests passed: see its output)`);
      }
    } else if (status === 'run') {
      passed += 1;
    } else if (status === 'fail' || status === 'notrun') {
      failed += 1;
      failures.push(`${name}: ${test}${status === 'notrun' ? ' (did not run)' : ''}`);
    }
  }
}

for (const name of readdirSync(folder).sort()) {
  // Besides the reports the folder keeps other artifacts (the window's screenshots, the phase times).
  if (!statSync(join(folder, name)).isFile()) continue;
  const text = readFileSync(join(folder, name), 'utf8');
  if (name.endsWith('.xml')) {
    countCtest(name, text);
  } else if (name.endsWith('.json')) {
    const report = JSON.parse(text);
    passed += report.numPassedTests ?? 0;
    failed += (report.numFailedTests ?? 0) + (report.numRuntimeErrorTestSuites ?? 0);
    if (report.success === false && (report.numFailedTests ?? 0) === 0) failed += 1;
    for (const file of report.testResults ?? []) {
      for (const test of file.assertionResults ?? []) {
        if (test.status === 'failed') failures.push(`${name}: ${test.fullName}`);
      }
      if (file.status === 'failed' && !(file.assertionResults ?? []).some((t) => t.status === 'failed')) {
        failures.push(`${name}: ${file.name} (did not run)`);
      }
    }
  }
}
if (failures.length > 0) console.log(`failed:\n  ${failures.join('\n  ')}`);
console.log(`${passed} passed, ${failed} failed`);
