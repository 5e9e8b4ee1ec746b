// Shared set-up of the browser tests: the real executable serving the page, Debian's chromium
// driven by playwright-core, /api/stats answered from fixture snapshots and /api/sensors from the
// fixture machines' golden answers.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

export const DASHBOARD = 'http://127.0.0.1:8888/';
const root = path.resolve(import.meta.dirname ?? path.dirname(new URL(import.meta.url).pathname), '../..');

export function snapshot(changes = {}) {
    const base = JSON.parse(readFileSync(path.join(root, 'tests/fixtures/snapshots/typical.json'), 'utf8'));
    return { ...base, ...changes };
}

// The /api/sensors answer of a fixture machine (tests/fixtures/linux/<machine>.sensors.json, made
// from its tree by the sensors test), with changes.
export function sensorsOf(machine, changes = {}) {
    const file = path.join(root, `tests/fixtures/linux/${machine}.sensors.json`);
    return { ...JSON.parse(readFileSync(file, 'utf8')), ...changes };
}

async function answers(url) {
    try {
        return (await fetch(url)).ok;
    } catch {
        return false; // nothing listening
    }
}

// The "kinds" a /api/history reply gives for these series names, as the server's table of kinds
// (src/snapshot/history_series.cpp) describes them, for the replies the tests make up.
const HISTORY_UNITS = {
    cpu: 'percent', 'memory.used': 'bytes', 'memory.percent': 'percent', 'swap.used': 'bytes', 'disk.system': 'percent',
    load1: 'load', load5: 'load', load15: 'load', 'net.rx': 'bytes/s', 'net.tx': 'bytes/s',
    'disk.read': 'bytes/s', 'disk.write': 'bytes/s', 'disk.busy': 'percent'
};
export function historyKinds(names) {
    return Object.fromEntries(names.map(name => {
        if (HISTORY_UNITS[name]) return [name, { kind: name, unit: HISTORY_UNITS[name] }];
        const kind = Object.keys(HISTORY_UNITS).find(known => name.startsWith(known + '.'));
        return [name, { kind, device: name.slice(kind.length + 1), unit: HISTORY_UNITS[kind] }];
    }));
}

// Starts the executable with no browser launcher on its PATH; resolves once "/" answers. Refuses to
// start while something else serves the port: the tests would silently run against that server.
export async function startDashboardServer() {
    if (await answers(DASHBOARD)) throw new Error(`${DASHBOARD} already answers: another server holds the port`);
    const executable = process.env.VELKARO_EXE ?? path.join(root, 'build/velkaro');
    const emptyPath = mkdtempSync(path.join(tmpdir(), 'velkaro-path-'));
    const child = spawn(executable, [], { env: { PATH: emptyPath }, stdio: 'ignore' });
    let failure = null;
    child.on('error', error => (failure = error));
    const stop = () => {
        child.kill();
        rmSync(emptyPath, { recursive: true, force: true });
    };
    let ready = false;
    for (let attempt = 0; attempt < 100 && !ready && !failure && child.exitCode === null; attempt++) {
        ready = await answers(DASHBOARD);
        if (!ready) await new Promise(resolve => setTimeout(resolve, 100));
    }
    if (!ready || failure || child.exitCode !== null) {
        stop();
        throw new Error(`${executable} did not serve ${DASHBOARD}: ${failure ?? 'exit code ' + child.exitCode}`);
    }
    return { stop };
}

// A fresh profile every time; plain launch() refuses --user-data-dir.
export async function openBrowser(options = {}) {
    const profile = mkdtempSync(path.join(tmpdir(), 'velkaro-chromium-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: '/usr/bin/chromium',
        headless: true,
        locale: 'zh-CN',
        args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
               '--disable-component-update', '--disable-sync'],
        ...options
    });
    return {
        context,
        async close() {
            await context.close();
            rmSync(profile, { recursive: true, force: true });
        }
    };
}

// A page whose timers stand still until the test moves the clock, and whose /api/stats answers
// come from `replies` in order (each a snapshot object, or {status, body}); /api/sensors answers
// come from `sensorReplies` the same way, by default those of a machine without sensors.
// `beforeLoad` may route more of the page's requests.
export async function openDashboard(context, replies = [], viewport = { width: 1024, height: 800 },
                                    { sensorReplies = [sensorsOf('kvm-guest')], beforeLoad = async () => {} } = {}) {
    const page = await context.newPage();
    await page.setViewportSize(viewport);
    const state = { requests: 0, sensorRequests: 0, errors: [] };
    page.on('console', message => {
        if (message.type() === 'error') state.errors.push(message.text());
    });
    await page.route('**/api/stats', route => {
        const reply = replies[Math.min(state.requests, replies.length - 1)] ?? snapshot();
        state.requests++;
        if (reply.status) return route.fulfill({ status: reply.status, body: reply.body ?? '' });
        return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply) });
    });
    await page.route('**/api/sensors', route => {
        const reply = sensorReplies[Math.min(state.sensorRequests, sensorReplies.length - 1)];
        state.sensorRequests++;
        if (reply.status) return route.fulfill({ status: reply.status, body: reply.body ?? '' });
        return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(reply) });
    });
    // A server that has just started has no history yet; a test that wants one routes it in beforeLoad.
    await page.route('**/api/history*', route => route.fulfill({
        status: 200, contentType: 'application/json',
        body: JSON.stringify({ range: '5m', step: 3, time: [], series: {}, busiest: [] })
    }));
    await beforeLoad(page);
    await page.clock.install({ time: new Date('2024-05-01T14:03:00') });
    await page.clock.pauseAt(new Date('2024-05-01T14:03:01'));
    await page.goto(DASHBOARD);
    return { page, state };
}

// One update cycle, awaited to its end.
export function cycle(page) {
    return page.evaluate(() => updateStats());
}

// What must stay flat over many refresh cycles: the page's element count, and its JS heap after a
// collection.
export async function pageWeight(page) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    const { usedSize } = await cdp.send('Runtime.getHeapUsage');
    const nodes = await page.evaluate(() => document.getElementsByTagName('*').length);
    await cdp.detach();
    return { usedSize, nodes };
}

export const text = async (page, id) => (await page.locator('#' + id).textContent()).trim();

// Waits in real time until the condition holds; false when it never did within the limit.
export async function until(condition, limitMs = 5000) {
    for (let waited = 0; waited < limitMs; waited += 20) {
        if (condition()) return true;
        await new Promise(resolve => setTimeout(resolve, 20));
    }
    return condition();
}

// One executable and one browser for a whole test file; `suite.browser` is set once it runs.
export function useDashboardSuite() {
    const suite = {};
    before(async () => {
        suite.server = await startDashboardServer();
        suite.browser = await openBrowser();
    });
    after(async () => {
        await suite.browser?.close();
        suite.server?.stop();
    });
    return suite;
}
