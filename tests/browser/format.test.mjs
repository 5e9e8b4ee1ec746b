// The page's one byte format and one colour-rule table (format.js), as the page itself evaluates
// them, and every section showing a figure the way the cards do.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { cycle, historyKinds, openDashboard, snapshot, text, useDashboardSuite } from './harness.mjs';

const suite = useDashboardSuite();

const KiB = 1024, MiB = 1024 ** 2, GiB = 1024 ** 3, TiB = 1024 ** 4;

describe('byte format', () => {
    // bytes → formatBytes, formatRate. Each unit starts at 1024 of the one below; just under it the
    // figure rounds up in the smaller unit, as the cards have always shown it.
    const cases = [
        [0, '0 B', '0 B/s'], [0.4, '0.4 B', '0.4 B/s'], [1, '1 B', '1 B/s'], [1023, '1023 B', '1023 B/s'],
        [KiB, '1 KB', '1 KB/s'], [1536, '1.5 KB', '1.5 KB/s'], [150 * KiB, '150 KB', '150 KB/s'],
        [MiB - 1, '1024 KB', '1024 KB/s'], [MiB, '1 MB', '1 MB/s'], [123.4 * MiB, '123.4 MB', '123.4 MB/s'],
        [GiB - 1, '1024 MB', '1024 MB/s'], [GiB, '1 GB', '1 GB/s'], [931.3 * GiB, '931.3 GB', '931.3 GB/s'],
        [TiB - 1, '1024 GB', '1024 GB/s'], [TiB, '1 TB', '1 TB/s'], [1.5 * TiB, '1.5 TB', '1.5 TB/s'],
        [1024 * TiB, '1024 TB', '1024 TB/s'],
        // Not a size: nothing to show.
        [-1, '-', '-'], [null, '-', '-'], [undefined, '-', '-'], [Number.NaN, '-', '-'], ['5', '-', '-'],
    ];

    test('sizes and rates, unit boundaries, zero and what is not a size', async () => {
        const { page } = await openDashboard(suite.browser.context);
        const shown = await page.evaluate(inputs => inputs.map(bytes => [formatBytes(bytes), formatRate(bytes)]),
                                          cases.map(([bytes]) => bytes));
        assert.deepEqual(shown.map((texts, i) => [cases[i][0], ...texts]), cases);
        assert.equal(await page.evaluate(() => formatBytes(Infinity)), '-');
        await page.close();
    });
});

describe('colour rules', () => {
    const RED = ['#e74c3c', 'linear-gradient(90deg, #e74c3c, #c0392b)'];
    const ORANGE = ['#f39c12', 'linear-gradient(90deg, #f39c12, #e67e22)'];
    const YELLOW = ['#f1c40f', 'linear-gradient(90deg, #f1c40f, #f39c12)'];
    const GREEN = ['#27ae60', 'linear-gradient(90deg, #2ecc71, #27ae60)'];
    const PLAIN = ['', null];
    // rule, figure → text colour, bar gradient. A bound belongs to the band below it; a missing
    // figure takes the rule's last band, as the cards show it.
    const cases = [
        ['usage', 0, GREEN], ['usage', 50, GREEN], ['usage', 50.1, YELLOW], ['usage', 70, YELLOW],
        ['usage', 70.1, ORANGE], ['usage', 90, ORANGE], ['usage', 90.1, RED], ['usage', 100.4, RED],
        ['usage', -5, GREEN], ['usage', null, GREEN],
        ['partition', 60, GREEN], ['partition', 60.1, ORANGE], ['partition', 80, ORANGE], ['partition', 80.1, RED],
        ['processCpu', 0, PLAIN], ['processCpu', 20, PLAIN], ['processCpu', 20.1, ORANGE], ['processCpu', 50, ORANGE],
        ['processCpu', 50.1, RED], ['processCpu', null, PLAIN],
        ['charge', 100, GREEN], ['charge', 50.1, GREEN], ['charge', 50, ORANGE], ['charge', 20.1, ORANGE],
        ['charge', 20, RED], ['charge', 0, RED],
    ];

    test('every rule at its bounds, below zero and missing', async () => {
        const { page } = await openDashboard(suite.browser.context);
        const shown = await page.evaluate(inputs => inputs.map(([rule, value]) => {
            const signal = signalOf(rule, value);
            return [signal.text, signal.bar && barGradient(rule, value)];
        }), cases.map(([rule, value]) => [rule, value]));
        assert.deepEqual(shown.map((look, i) => [cases[i][0], cases[i][1], look]), cases);
        await page.close();
    });
});

describe('every section as the cards', () => {
    test('the same bytes read the same in the cards, the process table and the trends', async () => {
        const newest = new Date('2024-05-01T14:03:00').getTime();
        const history = { range: '5m', step: 3, time: [newest], busiest: [{ cpu: [], memory: [], io: [] }],
                          series: { 'cpu.0': [95], 'net.rx.eth0': [1.5 * TiB], 'net.tx.eth0': [123.4 * MiB] },
                          kinds: historyKinds(['cpu.0', 'net.rx.eth0', 'net.tx.eth0']) };
        const processes = { cpuPercent: 60, unaccountedCpuPercent: 0, intervalSeconds: 3, processors: 1, processCount: 1,
                            processes: [{ pid: 7, parentPid: 1, name: 'big', user: 'root', cpuPercent: 60,
                                          memoryBytes: 123.4 * MiB, memoryPercent: 1, readBytesPerSecond: 1.5 * TiB,
                                          writeBytesPerSecond: 0, threads: 1, startTime: 1714521600, command: 'big' }] };
        const json = body => ({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
        const beforeLoad = async page => {
            await page.route('**/api/history*', route => route.fulfill(json(history)));
            await page.route('**/api/processes*', route => route.fulfill(json(processes)));
        };
        const { page } = await openDashboard(suite.browser.context, [snapshot({
            memoryUsed: 123.4 * MiB, networkStats: { ...snapshot().networkStats, bytesSent: 1.5 * TiB }
        })], undefined, { beforeLoad });
        await cycle(page);
        await page.evaluate(() => updateProcesses());
        await page.waitForFunction(() => document.getElementById('trendsSummary').textContent !== '-');

        assert.equal(await text(page, 'memoryUsed'), '123.4 MB');
        assert.equal(await text(page, 'bytesSent'), '1.5 TB');
        const cells = await page.locator('#processRows td').evaluateAll(found => found.map(cell => [cell.textContent, cell.style.color]));
        assert.deepEqual([cells[3], cells[4], cells[5]], [['60.0%', 'rgb(231, 76, 60)'], ['123.4 MB', ''], ['1.5 TB/s', '']]);
        const interfaces = await page.locator('#trendsInterfaces > div').evaluateAll(rows => rows.map(row =>
            [...row.childNodes].map(node => node.textContent).filter(Boolean).join(' ').replace(/\s+/g, ' ')));
        assert.deepEqual(interfaces, ['eth0 ↓ 1.5 TB/s ↑ 123.4 MB/s']);
        assert.equal(await page.locator('#trendsCores .trends-bar').evaluate(bar => getComputedStyle(bar).backgroundColor),
                     'rgb(231, 76, 60)');
        await page.close();
    });
});
