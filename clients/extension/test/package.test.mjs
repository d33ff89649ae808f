// The npm package: what `npm pack` puts in the tarball, that two packs are
// byte for byte the same, and that a consumer can import the package by
// name, with its types, through its "exports".

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const packageDir = path.resolve(here, '..');
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-pack-'));

/** Packs the built client into `dir` (the build is npm test's first step); returns the tarball's path and files. */
function pack(dir) {
  fs.mkdirSync(dir, { recursive: true });
  const out = execFileSync('npm', ['pack', '--json', '--ignore-scripts', '--pack-destination', dir], {
    cwd: packageDir,
    encoding: 'utf8',
  });
  const [info] = JSON.parse(out);
  return { file: path.join(dir, info.filename), files: info.files.map((f) => f.path).sort() };
}

describe('npm package', () => {
  it('the README names every export of the package', () => {
    const index = fs.readFileSync(path.join(packageDir, 'src', 'index.ts'), 'utf8');
    const names = [...index.matchAll(/export (?:type )?\{([^}]*)\}/g)]
      .flatMap((m) => m[1].split(','))
      .map((name) => name.replace(/^\s*type\s+/, '').trim())
      .filter(Boolean);
    for (const name of ['NativeHost', 'isNotSetUp', 'ClientError', 'NotSetUpError']) assert.ok(names.includes(name), `${name} not read from index.ts`);
    const readme = fs.readFileSync(path.join(packageDir, 'README.md'), 'utf8');
    const missing = names.filter((name) => !new RegExp(`\`${name}[\`(]`).test(readme));
    assert.deepEqual(missing, [], 'exports the README does not name');
  });

  after(() => fs.rmSync(scratch, { recursive: true, force: true }));
  const first = pack(path.join(scratch, 'a'));

  it('holds the built modules with their declarations, the README and package.json, nothing else', () => {
    const modules = fs
      .readdirSync(path.join(packageDir, 'src'))
      .filter((f) => f.endsWith('.ts'))
      .flatMap((f) => [`dist/${f.replace(/\.ts$/, '.d.ts')}`, `dist/${f.replace(/\.ts$/, '.js')}`]);
    assert.deepEqual(first.files, ['README.md', ...modules, 'package.json'].sort());
  });

  it('is the same tarball every time', () => {
    const second = pack(path.join(scratch, 'b'));
    assert.equal(path.basename(first.file), 'ostrel-extension-client-0.1.0.tgz');
    assert.ok(fs.readFileSync(first.file).equals(fs.readFileSync(second.file)), 'two packs differ');
  });

  it('imports by name, with types, from an installed copy', () => {
    const consumer = path.join(scratch, 'consumer');
    const installed = path.join(consumer, 'node_modules', '@ostrel', 'extension-client');
    fs.mkdirSync(installed, { recursive: true });
    execFileSync('tar', ['-xzf', first.file, '-C', installed, '--strip-components=1']);
    fs.writeFileSync(
      path.join(consumer, 'use.ts'),
      [
        "import { AGENT_SLOT, HostError, NativeHost, isNotSetUp, validateRecord, type ClientError, type HostErrorCode } from '@ostrel/extension-client';",
        "const code: HostErrorCode = 'INVALID_VALUE';",
        'export function misspelt(error: HostError): boolean {',
        '  // @ts-expect-error: the codes are a closed union, so a misspelt one does not compile',
        "  return error.code === 'INVALID_VALEU';",
        '}',
        '// kind narrows the union of every error the client throws.',
        'export function said(error: ClientError): string {',
        "  if (error.kind === 'host') return error.code;",
        "  if (error.kind === 'record') return error.field;",
        "  if (error.kind === 'timeout') return `${error.timeoutMs} ${error.outcome}`;",
        '  // @ts-expect-error: only a HostError has a code',
        '  return error.code;',
        '}',
        '// isNotSetUp narrows where true, and leaves every class possible where false.',
        'export function setUp(error: ClientError): string {',
        '  if (isNotSetUp(error)) return error.kind;',
        '  if (error instanceof HostError) return error.code;',
        '  return error.message;',
        '}',
        'export const raise = (host: NativeHost) =>',
        "  host.update(AGENT_SLOT, (text: string | null, signal: AbortSignal) => (signal.aborted ? null : text), { timeoutMs: 5000 });",
        'export const ready: [string, string, typeof NativeHost, typeof validateRecord] = [AGENT_SLOT, code, NativeHost, validateRecord];',
        '',
      ].join('\n'),
    );
    fs.writeFileSync(path.join(consumer, 'package.json'), '{"type":"module"}');
    const tsc = path.join(packageDir, 'node_modules', 'typescript', 'bin', 'tsc');
    execFileSync(process.execPath, [tsc, '--strict', '--module', 'nodenext', '--moduleResolution', 'nodenext', '--target', 'es2022', '--lib', 'es2022,dom', 'use.ts'], { cwd: consumer });
    const out = execFileSync(process.execPath, ['--input-type=module', '-e', "import('@ostrel/extension-client').then((m) => console.log(typeof m.NativeHost, m.AGENT_SLOT))"], {
      cwd: consumer,
      encoding: 'utf8',
    });
    assert.equal(out.trim(), 'function agent');
    const built = execFileSync(process.execPath, ['use.js'], { cwd: consumer, encoding: 'utf8' });
    assert.equal(built, '');
  });
});
