// Every invocation form, from outside: the record, the exit status, what appears on disk.
import { mkdirSync, readFileSync, realpathSync } from 'node:fs';
import path from 'node:path';
import { describe } from 'node:test';
import { usePlatform, recordScan, line, T, EU, assert, test } from './suite.js';
import { run, encodeConfig, linkDirectory, projectKeyOf } from '../lib/harness.js';
import { repoRoot } from '../lib/environments.js';
import { schemaProblems } from '../lib/record-schema.js';

const ctx = usePlatform();
const ID = 'A'.repeat(42) + 'E';

describe('invalid invocations answer invalid_arguments, exit 2, and touch nothing', { timeout: 60_000 }, () => {
  const cases = [
    ['no flag at all', []],
    ['-h', ['-h']],
    ['-help', ['-host', T, '-help']],
    ['--help', ['--help']],
    ['an unknown flag', ['-host', T, '-bogus']],
    ['a host not in the table', ['-host', 'nope.corvendale.example']],
    ['an empty host', ['-host', '']],
    ['a host with a trailing dot', ['-host', `${T}.`]],
    ['a host with a port', ['-host', `${T}:443`]],
    ['a host with a space', ['-host', ` ${T}`]],
    ['a host with a non-ASCII letter', ['-host', 'test.corvendale.exampl\u0130']],
    ['-set-default-storage beside -host', ['-set-default-storage', 'file', '-host', T]],
    ['-set-default-storage beside -resume=false', ['-set-default-storage', 'file', '-resume=false']],
    ['-set-default-storage in other letter case', ['-set-default-storage', 'File']],
    ['-set-default-storage default', ['-set-default-storage', 'default']],
    ['-set-default-storage with a positional argument', ['-set-default-storage', 'file', 'extra']],
    ['-storage in capitals', ['-host', T, '-storage', 'KEYRING']],
    ['-storage without a value', ['-host', T, '-storage']],
    ['two action flags', ['-host', T, '-resume', '-disconnect']],
    ['-storage and -use', ['-host', T, '-storage', 'file', '-use', ID]],
    ['-replace alone', ['-host', T, '-replace']],
    ['-replace with -resume', ['-host', T, '-resume', '-replace']],
    ['-replace with -disconnect', ['-host', T, '-disconnect', '-replace']],
    ['a malformed boolean', ['-host', T, '-resume=maybe']],
    ['a positional argument', ['-host', T, 'extra']],
    ['arguments after --', ['-host', T, '--', '-resume']],
    ['a blank project', ['-host', T, '-project', '   ']],
    ['a project of 1025 bytes', ['-host', T, '-project', 'p'.repeat(1025)]],
    ['a project of 400 three-byte characters', ['-host', T, '-project', '\u20ac'.repeat(400)]],
    ['-use with a padded id', ['-host', T, '-use', `${'A'.repeat(43)}=`]],
    ['-use whose last character has low bits set', ['-host', T, '-use', 'A'.repeat(42) + 'B']],
    ['-use with a standard base64 character', ['-host', T, '-use', '+' + 'A'.repeat(41) + 'E']],
    ['-token and -resume', ['-host', T, '-token', '-resume']],
    ['-token with -replace', ['-host', T, '-token', '-replace']],
    ['-forget without an identifier', ['-host', T, '-forget', 'A'.repeat(42) + 'B']],
    ['-forget and -use', ['-host', T, '-forget', ID, '-use', ID]],
    ['-forget and -token', ['-host', T, '-forget', ID, '-token']],
    ['-version beside -host', ['-version', '-host', T]],
    ['-version with a positional argument', ['-version', 'extra']],
    ['-version beside -set-default-storage', ['-version', '-set-default-storage', 'file']],
  ];
  // A project key that is not UTF-8, given or taken from the working directory (whose name is
  // bytes): a key that another project's valid key could be mistaken for once decoded.
  // printf makes the bytes of each form.
  const notUtf8 = [
    ['a Latin-1 letter', 'caf\\351'],
    ['a sequence cut short', 'caf\\303'],
    ['an overlong form', 'caf\\300\\257'],
    ['an encoded surrogate', 'caf\\355\\240\\200'],
  ];
  for (const [form, bytes] of notUtf8) {
    cases.push([`a project with ${form}`, ['-host', T, '-storage', 'file'], ['sh', '-c', `exec "$0" "$@" -project "$(printf '${bytes}')"`]]);
    cases.push([
      `a working directory with ${form}`,
      ['-host', T, '-storage', 'file'],
      ['sh', '-c', `d="$HOME/$(printf '${bytes}')" && mkdir "$d" && cd "$d" && exec "$0" "$@"`],
    ]);
  }
  for (const [name, args, launcher] of cases) {
    test(name, async () => {
      const c = ctx.caller();
      const before = ctx.platform.service.requests.length;
      await c.expect(args, { status: 'invalid_arguments' }, { raw: true, code: 2, launcher });
      assert.equal(c.home.tree(), undefined, 'no state directory is made');
      assert.equal(ctx.platform.service.requests.length, before, 'no request is made');
    });
  }
});

describe('valid forms that need no service', { timeout: 60_000 }, () => {
  const cases = [
    ['a status report on an empty home', ['-host', T, '-project', 'p'], { status: 'unconfigured', environment: 'test' }],
    ['the host in capitals', ['-host', T.toUpperCase(), '-project', 'p'], { status: 'unconfigured', environment: 'test' }],
    ['a production host', ['-host', EU, '-project', 'p'], { status: 'unconfigured', environment: 'prod' }],
    ['an empty -set-default-storage counts as absent', ['-host', T, '-project', 'p', '-set-default-storage='], { status: 'unconfigured', environment: 'test' }],
    ['-resume without an attempt', ['-host', T, '-project', 'p', '-resume'], { status: 'no_attempt', environment: 'test' }],
    ['-storage default without a default', ['-host', T, '-project', 'p', '-storage', 'default'], { status: 'storage_required', environment: 'test' }],
    ['--host with two dashes and = values', ['--host=' + T, '--project=p'], { status: 'unconfigured', environment: 'test' }],
    ['a project of 1024 bytes', ['-host', T, '-project', 'p'.repeat(1024)], { status: 'unconfigured', environment: 'test' }],
    ['a project key in UTF-8 beyond ASCII', ['-host', T, '-project', 'caf\u00e9 \u{1f600}'], { status: 'unconfigured', environment: 'test' }],
  ];
  for (const [name, args, record] of cases) {
    test(name, async () => {
      const c = ctx.caller();
      await c.expect(args, record, { raw: true });
      assert.deepEqual(Object.keys(c.home.tree()), ['config.lock'], 'only the lock file is made');
      c.assertOwnerOnly();
    });
  }

  test('-set-default-storage stands alone, keeps its last value and writes only that', async () => {
    const c = ctx.caller();
    await c.expect(['-set-default-storage', 'keyring', '-set-default-storage', 'file'], { status: 'default_storage_set', default_storage: 'file' }, { raw: true });
    assert.equal(c.home.configBytes(), '{\n  "default_storage": "file",\n  "projects": {},\n  "connections": {},\n  "pending": {}\n}');
    await c.expect(['-host', T, '-project', 'p'], { status: 'unconfigured', environment: 'test', default_storage: 'file' }, { raw: true });
    await c.expect(['-set-default-storage=keyring'], { status: 'default_storage_set', default_storage: 'keyring' }, { raw: true });
    await c.expect(['-host', T, '-project', 'p'], { status: 'unconfigured', environment: 'test', default_storage: 'keyring' }, { raw: true });
    c.assertOwnerOnly();
  });

  test('-disconnect of a project never configured saves its empty maps; the key keeps its spaces', async () => {
    const c = ctx.caller();
    await c.expect(['-host', T, '-project', ' a ', '-resume=false', '-disconnect'], { status: 'disconnected', environment: 'test' }, { raw: true });
    assert.equal(c.home.configBytes(), encodeConfig({ projects: { ' a ': {} }, connections: {}, pending: { ' a ': {} } }));
    c.assertOwnerOnly();
  });

  test('the project key defaults to the working directory with links resolved', async () => {
    const c = ctx.caller();
    const real = path.join(c.home.dir, 'work', 'real');
    mkdirSync(real, { recursive: true });
    const link = path.join(c.home.dir, 'link');
    linkDirectory(path.join(c.home.dir, 'work'), link);
    const r = await run(['-host', T, '-disconnect', '-project='], { home: c.home, platform: ctx.platform, cwd: path.join(link, 'real') });
    assert.equal(r.stdout, line({ status: 'disconnected', environment: 'test' }));
    assert.deepEqual(Object.keys(c.home.config().projects), [projectKeyOf(realpathSync.native(real))]);
  });
});

// The version of the build: the project's, as CMakeLists.txt declares it.
const version = /project\(corvendale-auth VERSION ([0-9.]+)/.exec(readFileSync(path.join(repoRoot, 'CMakeLists.txt'), 'utf8'))[1];

test('-version alone answers the version and touches nothing', async () => {
  const c = ctx.caller();
  const before = ctx.platform.service.requests.length;
  for (const args of [['-version'], ['--version'], ['-version', '-version=true']]) {
    await c.expect(args, { status: 'version', version }, { raw: true });
  }
  assert.equal(c.home.tree(), undefined, 'no state directory is made');
  assert.equal(ctx.platform.service.requests.length, before, 'no request is made');
});

// -version needs no home and touches nothing: it is answered whatever HOME is. Every other
// invocation, a wrong one too, prints nothing and exits 1.
describe('a home that cannot be used prints nothing and exits 1', { timeout: 30_000 }, () => {
  for (const [name, home] of [['HOME unset', undefined], ['HOME empty', ''], ['HOME relative', 'relative/home']]) {
    test(name, async () => {
      for (const args of [['-host', T, '-project', 'p'], ['-set-default-storage', 'file'], ['-version', '-host', T], ['-bogus']]) {
        const r = await run(args, { env: { HOME: home }, platform: ctx.platform });
        assert.deepEqual([r.stdout, r.stderr, r.code], ['', '', 1], args.join(' '));
      }
      const r = await run(['-version'], { env: { HOME: home }, platform: ctx.platform });
      assert.deepEqual([r.stdout, r.stderr, r.code], [`{"status":"version","version":"${version}"}\n`, '', 0]);
    });
  }
});

// The schema is no formality: it refuses records that no run may print.
test('the record schema refuses what no run prints', () => {
  const id = 'q8vP0m2cW4yZ7nR1tB6xK3jL9hF5sD0aE2gU4iO7kM8';
  const refused = [
    ['an unknown status', { status: 'done', environment: 'test' }],
    ['an unknown member', { status: 'unconfigured', environment: 'test', extra: 1 }],
    ['pending without its members', { status: 'pending', environment: 'test' }],
    ['busy with another delay', { status: 'busy', retry_after: 4 }],
    ['a delay below 3', { status: 'rate_limited', environment: 'test', retry_after: 1 }],
    ['a connection id that is no identifier', { status: 'connected', environment: 'test', connection: 'x', storage: 'file' }],
    ['a storage word', { status: 'connected', environment: 'test', connection: id, storage: 'disk' }],
    ['invalid_arguments naming an environment', { status: 'invalid_arguments', environment: 'test' }],
    ['a token beside another status', { status: 'connected', environment: 'test', connection: id, storage: 'file', access_token: 't' }],
    ['an empty token', { status: 'configured', environment: 'test', connection: id, storage: 'file', access_token: '' }],
    ['version beside a host', { status: 'version', environment: 'test', version: '1.2.3' }],
    ['cleanup_pending false', { cleanup_pending: false, status: 'disconnected', environment: 'test' }],
    ['the default storage set with cleanup_pending', { status: 'default_storage_set', default_storage: 'file', cleanup_pending: true }],
    ['pending that expires before 1970', { status: 'pending', environment: 'test', storage: 'file', expires_at: -1767225900, retry_after: 3 }],
    ['expires_at as text', { status: 'configured', environment: 'test', connection: id, storage: 'file', expires_at: '1767225900' }],
  ];
  for (const [name, record] of refused) assert.notDeepEqual(schemaProblems(record), [], name);
  assert.deepEqual(schemaProblems({ status: 'configured', environment: 'test', connection: id, storage: 'keyring', expires_at: 1767225900, access_token: 't' }), []);
});

recordScan();
