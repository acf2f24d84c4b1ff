// Sums the results of every suite (ctest JUnit files, vitest JSON reports) into one line.
// The failed tests are named first, so the end of a long log still says what broke.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';

const folder = process.argv[2];
let passed = 0;
let failed = 0;
const failures = [];
for (const name of readdirSync(folder).sort()) {
  // Besides the reports the folder keeps other artifacts (the window's screenshots).
  if (!statSync(join(folder, name)).isFile()) continue;
  const text = readFileSync(join(folder, name), 'utf8');
  if (name.endsWith('.xml')) {
    for (const m of text.matchAll(/<testsuite\b([^>]*)>/g)) {
      const attr = (key) => Number((m[1].match(new RegExp(`\\b${key}="(\\d+)"`)) ?? [])[1] ?? 0);
      const bad = attr('failures') + attr('errors');
      passed += attr('tests') - bad - attr('skipped') - attr('disabled');
      failed += bad;
    }
    for (const m of text.matchAll(/<testcase\b[^>]*\bname="([^"]*)"[^>]*\bstatus="fail"/g)) {
      failures.push(`${name}: ${m[1]}`);
    }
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
