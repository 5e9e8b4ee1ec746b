// The process table in a real browser: its cycle, the top 15 in the server's order, sorting by a
// click, the server's filter and its count, a cut command's mark, markup shown literally, folding
// at 375 px, and staying flat over 1,000 cycles.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openDashboard, pageWeight, useDashboardSuite, until } from './harness.mjs';

const suite = useDashboardSuite();

function processes(count, change = () => ({})) {
    return Array.from({ length: count }, (_, i) => ({
        pid: 100 + i, parentPid: 1, name: `proc-${i}`, user: i % 2 ? 'alex' : 'root', cpuPercent: 50 - i,
        memoryBytes: 1048576 * (i + 1), memoryPercent: 0.1, readBytesPerSecond: 1024 * i, writeBytesPerSecond: 512,
        threads: i + 1, startTime: 1714521600, command: `/usr/bin/proc-${i} --flag`, ...change(i)
    }));
}

function listing(list, extra = {}) {
    return { cpuPercent: 62.5, unaccountedCpuPercent: 1.25, intervalSeconds: 3, processors: 2,
             processCount: list.length, processes: list, ...extra };
}

// The dashboard with /api/processes answered by `reply(url)`; the URLs asked are kept in order.
async function openProcessTable(reply = () => listing(processes(20)), viewport) {
    const asked = [];
    const opened = await openDashboard(suite.browser.context, [], viewport, { beforeLoad: page =>
        page.route('**/api/processes*', route => {
            asked.push(new URL(route.request().url()).search);
            const body = reply(asked.at(-1));
            if (body.status) return route.fulfill({ status: body.status, body: '' });
            return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
        }) });
    return { ...opened, asked };
}

const rows = page => page.locator('#processRows tr').evaluateAll(
    found => found.map(row => [...row.children].map(cell => cell.textContent)));

describe('process table', () => {
    test('first cycle after 100 ms, then every 3 s, with the cards', async () => {
        const { page, asked } = await openProcessTable();
        await page.clock.runFor(99);
        assert.equal(await until(() => asked.length > 0, 300), false);
        await page.clock.runFor(1);
        assert.ok(await until(() => asked.length === 1));
        await page.clock.runFor(3000);
        assert.ok(await until(() => asked.length === 2));
        assert.deepEqual(asked, ['?sort=cpu&limit=15', '?sort=cpu&limit=15']);
        await page.close();
    });

    test('the top 15 in the order the server sent, in the page\'s formats', async () => {
        const { page } = await openProcessTable();
        await page.evaluate(() => updateProcesses());
        const shown = await rows(page);
        assert.equal(shown.length, 15);
        assert.deepEqual(shown[0], ['proc-0', '100', 'root', '50.0%', '1 MB', '512 B/s', '1']);
        assert.deepEqual(shown[2], ['proc-2', '102', 'root', '48.0%', '3 MB', '2.5 KB/s', '3']);
        assert.equal(await page.locator('#processRows tr').first().locator('td').first().getAttribute('title'),
                     '/usr/bin/proc-0 --flag');
        assert.equal(await page.locator('#processSummary').textContent(), 'CPU 总计 62.5% • 未归属 1.3% • 共 20 个进程');
        await page.close();
    });

    test('missing figures show a dash', async () => {
        const { page } = await openProcessTable(() => listing(processes(1, () => ({
            user: null, cpuPercent: null, memoryBytes: null, readBytesPerSecond: null, writeBytesPerSecond: null,
            threads: null, command: null
        })), { cpuPercent: null, unaccountedCpuPercent: null }));
        await page.evaluate(() => updateProcesses());
        assert.deepEqual(await rows(page), [['proc-0', '100', '-', '-', '-', '-', '-']]);
        assert.equal(await page.locator('#processSummary').textContent(), '共 1 个进程');
        await page.close();
    });

    test('a click on a column asks for its order and marks it; columns without an order do nothing', async () => {
        const { page, asked } = await openProcessTable();
        await page.evaluate(() => updateProcesses());
        for (const [column, sort, direction] of [['内存', 'memory', 'descending'], ['进程', 'name', 'ascending'],
                                                 ['PID', 'pid', 'ascending'], ['磁盘读写', 'io', 'descending'],
                                                 ['CPU', 'cpu', 'descending']]) {
            const before = asked.length;
            await page.locator('#processTable th', { hasText: column }).click();
            assert.ok(await until(() => asked.length === before + 1), column);
            assert.equal(asked.at(-1), `?sort=${sort}&limit=15`);
            const marked = await page.locator('#processTable th.sorted').evaluateAll(
                headers => headers.map(header => [header.textContent, header.getAttribute('aria-sort')]));
            assert.deepEqual(marked, [[column, direction]]);
        }
        const before = asked.length;
        await page.locator('#processTable th', { hasText: '用户' }).click();
        assert.equal(await until(() => asked.length > before, 300), false);
        await page.close();
    });

    test('the filter is the server\'s: the top 15 that hold it, and how many do', async () => {
        const list = processes(40, i => (i === 33 ? { name: 'PostgreSQL', user: 'postgres' } : {}));
        // The server's rule: name, user, command or pid holds the text, letters A to Z in either case.
        const folded = text => text.replace(/[A-Z]/g, letter => letter.toLowerCase());
        const { page, asked } = await openProcessTable(search => {
            const filter = new URLSearchParams(search).get('filter');
            if (filter === null) return listing(list.slice(0, 15), { processCount: list.length });
            const matching = list.filter(process => [process.name, process.user, process.command, String(process.pid)]
                .some(value => value && folded(value).includes(folded(filter))));
            return listing(matching.slice(0, 15), { processCount: list.length, matchCount: matching.length });
        });
        const filter = page.locator('#processFilter');
        const cases = [
            ['postgre', 'postgre', [['PostgreSQL']], 1],       // name, case aside
            ['proc-1', 'proc-1', [['proc-1'], ...Array.from({ length: 10 }, (_, i) => [`proc-${10 + i}`])], 11],
            [' 139 ', '139', [['proc-39']], 1],                // pid; blanks around it dropped
            ['--flag', '--flag', list.slice(0, 15).map(process => [process.name]), 40], // command: the true count
            ['a b&c', 'a%20b%26c', [['没有匹配的进程']], 0],
        ];
        for (const [text, sent, expected, count] of cases) {
            await filter.fill(text);
            await page.evaluate(() => updateProcesses());
            assert.equal(asked.at(-1), `?sort=cpu&limit=15&filter=${sent}`, text);
            assert.deepEqual((await rows(page)).map(row => row.slice(0, 1)), expected, text);
            assert.match(await page.locator('#processSummary').textContent(), new RegExp(`共 40 个进程 • 匹配 ${count} 个$`), text);
        }
        await filter.fill('');
        await page.evaluate(() => updateProcesses());
        assert.equal(asked.at(-1), '?sort=cpu&limit=15');
        assert.equal((await rows(page)).length, 15);
        assert.doesNotMatch(await page.locator('#processSummary').textContent(), /匹配/);
        assert.equal(await filter.getAttribute('maxlength'), '64');
        await page.close();
    });

    test('a cut command line is marked in its tip', async () => {
        const { page } = await openProcessTable(() => listing(processes(2, i => (i === 0 ? { commandCut: true } : {}))));
        await page.evaluate(() => updateProcesses());
        const tips = await page.locator('#processRows td.process-name').evaluateAll(cells => cells.map(cell => cell.title));
        assert.deepEqual(tips, ['/usr/bin/proc-0 --flag…', '/usr/bin/proc-1 --flag']);
        await page.close();
    });

    test('markup in a name or command is shown literally; a failed reply keeps the rows', async () => {
        const hostile = '<img src=x onerror=alert(1)>&';
        let fail = false;
        const { page } = await openProcessTable(() => (fail ? { status: 500 }
            : listing(processes(1, () => ({ name: hostile, command: hostile, user: hostile })))));
        let dialogs = 0;
        page.on('dialog', dialog => { dialogs++; return dialog.dismiss(); });
        await page.evaluate(() => updateProcesses());
        assert.equal(await page.locator('#processRows img').count(), 0);
        assert.equal((await rows(page))[0][0], hostile);
        fail = true;
        await page.evaluate(() => updateProcesses());
        assert.equal(await page.locator('#processSummary').textContent(), '进程信息更新失败');
        assert.equal((await rows(page))[0][0], hostile);
        assert.equal(dialogs, 0);
        await page.close();
    });

    test('at 375 px the name, CPU, memory and disk columns fit the screen; from 768 px all seven', async () => {
        for (const [width, columns] of [[375, 4], [768, 7], [1400, 7]]) {
            const { page } = await openProcessTable(undefined, { width, height: 800 });
            await page.evaluate(() => updateProcesses());
            const visible = await page.locator('#processRows tr').first().locator('td').evaluateAll(
                cells => cells.filter(cell => getComputedStyle(cell).display !== 'none').length);
            assert.equal(visible, columns, `width ${width}`);
            assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), `width ${width}`);
            const table = await page.locator('#processTable').boundingBox();
            assert.ok(table.x >= 0 && table.x + table.width <= width, `width ${width}`);
            await page.close();
        }
    });

    test('stays flat over 1,000 refresh cycles', async () => {
        let cycle = 0;
        // Every cycle different rows, so nothing can be reused by accident.
        const { page } = await openProcessTable(() => listing(processes(15, i => ({ pid: 1000 + cycle++ * 15 + i }))));
        const measure = () => pageWeight(page);
        await page.evaluate(async () => { for (let i = 0; i < 100; i++) await updateProcesses(); });
        const early = await measure();
        await page.evaluate(async () => { for (let i = 0; i < 900; i++) await updateProcesses(); });
        const late = await measure();
        assert.equal(late.nodes, early.nodes);
        assert.ok(late.usedSize < early.usedSize + 512 * 1024, `heap ${early.usedSize} → ${late.usedSize}`);
        console.log(`1,000 cycles: ${late.nodes} elements; heap ${early.usedSize} → ${late.usedSize} bytes`);
        await page.close();
    });
});
