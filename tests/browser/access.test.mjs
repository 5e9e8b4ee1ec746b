// The dashboard behind a web configuration file (TLS with a self-made certificate and a bcrypt
// user), in Debian's chromium against the real executable: without credentials the page is a 401
// with no figure; with them the browser is asked once, and the page and its refreshes work.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openBrowser } from './harness.mjs';

const root = path.resolve(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), '../..');
const PORT = 19447;
const ADDRESS = `https://127.0.0.1:${PORT}/`;
// alice's password is "wonderland" (htpasswd -nbBC 4).
const HASH = '$2y$04$JSMpz5YzwjH8PpBS.ANMO.D0A86vw90ZPEmF7tqllYqHt6DW0xL/i';

function listening() {
    return new Promise(resolve => {
        const socket = connect(PORT, '127.0.0.1');
        socket.on('connect', () => { socket.destroy(); resolve(true); });
        socket.on('error', () => resolve(false));
    });
}

describe('the dashboard behind TLS and a password', () => {
    let work, server;

    before(async () => {
        work = mkdtempSync(path.join(tmpdir(), 'velkaro-access-'));
        execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
                                 '-keyout', 'server.key', '-out', 'server.crt', '-days', '2', '-subj', '/CN=127.0.0.1'],
                     { cwd: work, stdio: 'ignore' });
        writeFileSync(path.join(work, 'web.yml'),
                      `tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\nbasic_auth_users:\n  alice: ${HASH}\n`);
        const executable = process.env.VELKARO_EXE ?? path.join(root, 'build/velkaro');
        server = spawn(executable, ['--web-config', path.join(work, 'web.yml'), '--bind', '127.0.0.1', '--port',
                                    String(PORT), '--no-browser'], { env: { PATH: work }, stdio: 'ignore' });
        for (let attempt = 0; attempt < 100 && !(await listening()); attempt++)
            await new Promise(resolve => setTimeout(resolve, 100));
    });

    after(() => {
        server?.kill();
        rmSync(work, { recursive: true, force: true });
    });

    test('without credentials: 401 and no figure', async () => {
        const browser = await openBrowser({ ignoreHTTPSErrors: true });
        try {
            // A page load would wait for a password no one types; the browser's own request shows the answer.
            for (const target of ['', 'api/stats', 'metrics']) {
                const reply = await browser.context.request.get(ADDRESS + target);
                assert.equal(reply.status(), 401, target);
                assert.equal(reply.headers()['www-authenticate'], 'Basic realm="Velkaro"');
                assert.doesNotMatch(await reply.text(), /cpu/i);
            }
        } finally {
            await browser.close();
        }
    });

    test('with credentials: asked once, then the page and its refreshes are served', async () => {
        const browser = await openBrowser({ ignoreHTTPSErrors: true, httpCredentials: { username: 'alice', password: 'wonderland' } });
        try {
            const page = await browser.context.newPage();
            const statuses = [];
            page.on('response', response => statuses.push(`${response.status()} ${new URL(response.url()).pathname}`));
            const errors = [];
            page.on('console', message => { if (message.type() === 'error') errors.push(message.text()); });
            const reply = await page.goto(ADDRESS);
            assert.equal(reply.status(), 200);
            // Real figures from the real /api/stats: the core count replaces its placeholder.
            await page.waitForFunction(() => document.getElementById('cpuCores').textContent.endsWith('核心'), null,
                                       { timeout: 15000 });
            // A refresh 3 s later is served too.
            for (let waited = 0; waited < 150 && statuses.filter(line => line.endsWith('/api/stats')).length < 2; waited++)
                await page.waitForTimeout(100);
            const stats = statuses.filter(line => line.endsWith('/api/stats'));
            assert.ok(stats.length >= 2, statuses.join(', '));
            assert.ok(stats.every(line => line.startsWith('200 ')), statuses.join(', '));
            // The challenge is met once, for the page itself; its files and refreshes carry the password.
            assert.ok(statuses.filter(line => line.startsWith('401 ')).length <= 1, statuses.join(', '));
            // The browser's own look for /favicon.ico is the one 404, as without a password.
            assert.deepEqual(errors.filter(text => !text.includes('404')), []);
        } finally {
            await browser.close();
        }
    });
});
