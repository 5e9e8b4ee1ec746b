// The trends section in a real browser: the current figures per processor, interface and disk, the
// timeline's tip by hover and by tap, the range choice and its refresh, an empty history, a failed
// reply, staying flat over 1,000 cycles; and against the real server, charts full at open and a busy
// loop named at its spike. Also measures (logs, never asserts) the time to draw an hour.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { DASHBOARD, cycle, historyKinds, openBrowser, openDashboard, pageWeight, snapshot, text, until, useDashboardSuite } from './harness.mjs';

const suite = useDashboardSuite();

// The section as drawn, beside the layout test's screenshots of the whole page.
async function screenshot(page, name) {
    const folder = process.env.VELKARO_SCREENSHOT_DIR ?? path.resolve('build/screenshots');
    mkdirSync(folder, { recursive: true });
    await page.locator('#trendsSection').screenshot({ path: path.join(folder, name) });
}

// The page's clock stands at 14:03:01 (harness); the history's newest point is a second older.
const NEWEST = new Date('2024-05-01T14:03:00').getTime();
const GB = 1024 ** 3;

// A reply of `points` points `step` seconds apart ending at `newest`; `series` maps names to
// functions of the point's index giving its value (null for none).
function historyReply({ range = '5m', step = 3, points = 100, series = {}, busiest, day = false, newest = NEWEST } = {}) {
    const time = Array.from({ length: points }, (_, i) => newest - (points - 1 - i) * step * 1000);
    const columns = part => Object.fromEntries(Object.entries(series).map(([name, value]) =>
        [name, time.map((_, i) => {
            const mean = value(i);
            return mean === null || part === 'series' ? mean : part === 'min' ? mean / 2 : mean * 2;
        })]));
    const reply = { range, step, time, series: columns('series'), kinds: historyKinds(Object.keys(series)) };
    if (day) Object.assign(reply, { min: columns('min'), max: columns('max') });
    reply.busiest = time.map((_, i) => (busiest ? busiest(i) : { cpu: [], memory: [], io: [] }));
    return reply;
}

const machine = (changes = {}) => ({
    cpu: i => 10 + (i % 7), 'cpu.0': () => 12.5, 'cpu.1': () => 95, 'cpu.2': () => 50, 'cpu.10': () => 0,
    'memory.percent': () => 40, 'memory.used': () => 6.5 * GB, 'disk.system': () => 55,
    'net.rx': () => 1536000, 'net.tx': () => 512,
    'net.rx.wlp2s0': () => 1536000, 'net.tx.wlp2s0': () => 512,
    'disk.read.nvme0n1': () => 2560, 'disk.write.nvme0n1': () => 0, 'disk.busy.nvme0n1': () => 12.5,
    ...changes
});

// The dashboard with /api/history answered by `reply(range)` (an object, or {status}); the ranges
// asked are kept in order, history.js's first fill among them.
async function openTrends(reply, viewport, context = suite.browser.context) {
    const asked = [];
    const opened = await openDashboard(context, [], viewport, { beforeLoad: page =>
        page.route('**/api/history*', route => {
            const range = new URL(route.request().url()).searchParams.get('range');
            asked.push(range);
            const body = reply(range, asked.length);
            if (body.status) return route.fulfill({ status: body.status, body: '' });
            return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
        }) });
    await opened.page.waitForFunction(() => document.getElementById('trendsSummary').textContent !== '-');
    return { ...opened, asked };
}

const rowsOf = (page, id) => page.locator(`#${id} > div`).evaluateAll(rows => rows.map(row =>
    [...row.childNodes].map(node => node.textContent).filter(Boolean).join(' ').replace(/\s+/g, ' ')));

// Points at the timeline's point `index` (where the page draws it) with the mouse or a finger, and
// returns the tip's text, or null when no tip shows.
async function pointAt(page, index, how = 'hover') {
    const canvas = page.locator('#timelineCanvas');
    await canvas.scrollIntoViewIfNeeded();
    const box = await canvas.boundingBox();
    const x = box.x + await canvas.evaluate((element, i) =>
        timeScale(timeline.reply, element.clientWidth)(timeline.reply.time[i]), index);
    const y = box.y + 30; // inside the CPU lane
    if (how === 'tap') await page.touchscreen.tap(x, y);
    else await page.mouse.move(x, y);
    const tip = page.locator('#timelineTip');
    return (await tip.isVisible()) ? tip.textContent() : null;
}

describe('current figures', () => {
    test('per-core bars in the processors\' order, each interface and disk at its newest point', async () => {
        const later = i => (i < 50 ? null : 3 * GB); // plugged in half-way through
        const { page } = await openTrends(() => historyReply({ series: machine({
            'net.rx.usb0': later, 'net.tx.usb0': later,
            'net.rx.eth1': i => (i === 99 ? null : 100) // a counter that went back at the newest point
        }) }));
        assert.deepEqual(await rowsOf(page, 'trendsCores'), ['CPU 0 12.5%', 'CPU 1 95.0%', 'CPU 2 50.0%', 'CPU 10 0.0%']);
        const bars = await page.locator('#trendsCores .trends-bar').evaluateAll(
            found => found.map(bar => [bar.style.width, getComputedStyle(bar).backgroundColor]));
        assert.deepEqual(bars, [['12.5%', 'rgb(46, 204, 113)'], ['95%', 'rgb(231, 76, 60)'],
                                ['50%', 'rgb(46, 204, 113)'], ['0%', 'rgb(46, 204, 113)']]);
        assert.deepEqual(await rowsOf(page, 'trendsInterfaces'),
                         ['eth1 ↓ - ↑ -', 'usb0 ↓ 3 GB/s ↑ 3 GB/s', 'wlp2s0 ↓ 1.5 MB/s ↑ 512 B/s']);
        assert.deepEqual(await rowsOf(page, 'trendsDisks'), ['nvme0n1 读 2.5 KB/s 写 0 B/s 繁忙 12.5%']);
        assert.equal(await text(page, 'trendsSummary'), '5分钟 • 100 个点 • 每 3 秒');
        await page.close();
    });

    test('rates from bytes to terabytes per second', async () => {
        const { page } = await openTrends(() => historyReply({ points: 1 }));
        const cases = [[0, '0 B/s'], [1023, '1023 B/s'], [1024, '1 KB/s'], [153600, '150 KB/s'],
                       [1048576 * 1.25, '1.3 MB/s'], [GB * 2.5, '2.5 GB/s'], [GB * 4096, '4 TB/s'], [null, '-']];
        for (const [bytes, shown] of cases) {
            assert.equal(await page.evaluate(value => formatRate(value), bytes), shown, String(bytes));
        }
        await page.close();
    });
});

describe('timeline', () => {
    const busiest = i => ({
        cpu: i === 70 ? [['spinner', 4242, 99.5], ['<b>x</b>', 7, 1]] : [['systemd', 1, 0.5]],
        memory: [['firefox', 900, 2.5 * GB]],
        io: [['rsync', 77, 3 * 1048576]]
    });

    test('hovering a moment shows its time, values and busiest programs; a gap shows a dash', async () => {
        const { page } = await openTrends(() => historyReply({ busiest, series: machine({
            cpu: i => (i === 70 ? 99 : i === 40 ? null : 10)
        }) }));
        assert.equal(await page.locator('#timelineCanvas').getAttribute('data-points'), '100');
        assert.ok(await pointAt(page, 70));
        const moment = new Date(NEWEST - 29 * 3000).toTimeString().slice(0, 8);
        assert.equal(await page.locator('#timelineTip > div, #timelineTip > strong').evaluateAll(
            lines => lines.map(line => line.textContent)).then(lines => lines.join('\n')), [
            moment,
            'CPU 99.0%',
            '内存 40.0% · 6.5 GB',
            '网络 接收 1.5 MB/s · 发送 512 B/s',
            '磁盘 读取 2.5 KB/s · 写入 0 B/s',
            '最忙 CPU spinner (4242) 99.5%, <b>x</b> (7) 1.0%',
            '最忙 内存 firefox (900) 2.5 GB',
            '最忙 读写 rsync (77) 3 MB/s'
        ].join('\n'));
        assert.equal(await page.locator('#timelineTip b').count(), 0);
        assert.match(await pointAt(page, 40), /CPU -内存/);
        // The line breaks there: no pixel of the CPU line's blue in the lane's column at that point.
        const blueAt = index => page.locator('#timelineCanvas').evaluate((canvas, i) => {
            const x = Math.round(timeScale(timeline.reply, canvas.clientWidth)(timeline.reply.time[i]) * devicePixelRatio);
            const { data } = canvas.getContext('2d').getImageData(x, 0, 1, Math.round(laneHeight() * devicePixelRatio));
            let found = 0;
            for (let p = 0; p < data.length; p += 4) if (data[p] < 120 && data[p + 2] > 180 && data[p + 3] > 100) found++;
            return found;
        }, index);
        assert.equal(await blueAt(40), 0);
        assert.ok(await blueAt(45) > 0);
        await page.mouse.move(0, 0);
        assert.equal(await page.locator('#timelineTip').isVisible(), false);
        await page.close();
    });

    test('a pointed moment stays pointed while the history moves on, and goes with it', async () => {
        let shift = 0;
        const { page } = await openTrends(() => {
            const reply = historyReply({ busiest, series: machine() });
            reply.time = reply.time.map(time => time + shift * 3000);
            return reply;
        });
        const first = await pointAt(page, 70);
        const box = await page.locator('#timelineCanvas').boundingBox();
        const cursorAt = () => page.locator('#timelineCursor').evaluate(cursor => parseFloat(cursor.style.left));
        const before = await cursorAt();
        shift = 1;
        await page.evaluate(() => updateTrends());
        assert.equal(await page.locator('#timelineTip strong').textContent(), first.slice(0, 8));
        assert.ok(await cursorAt() < before, 'the cursor follows its moment');
        shift = 200; // the moment left the window
        await page.evaluate(() => updateTrends());
        assert.equal(await page.locator('#timelineTip').isVisible(), false);
        assert.ok(box.width > 0);
        await page.close();
    });

    test('between its refetches the hour takes in the newest 5-minute points', async () => {
        // The hour as asked 30 s ago, ten points behind; a disk that showed since is in the 5 minutes alone.
        const { page } = await openTrends(range => range === '1h'
            ? historyReply({ range: '1h', points: 1200, series: machine(), newest: NEWEST - 30000 })
            : historyReply({ series: machine({ 'disk.read.sdb': () => 4096 }) }));
        await page.locator('#trendsRanges button', { hasText: '1小时' }).click();
        await page.waitForFunction(() => timeline.reply?.range === '1h');
        const drawn = await page.evaluate(() => {
            const { time, series, busiest } = timeline.reply;
            return { first: time[0], last: time.at(-1), points: time.length, busiest: busiest.length,
                     cpu: series.cpu.length, sdb: series['disk.read.sdb'].slice(-11), sdbPoints: series['disk.read.sdb'].length };
        });
        assert.deepEqual(drawn, { first: NEWEST - 1199 * 3000, last: NEWEST, points: 1200, busiest: 1200, cpu: 1200,
                                  sdb: [null, ...Array(10).fill(4096)], sdbPoints: 1200 });
        assert.equal(await text(page, 'trendsSummary'), '1小时 • 1200 个点 • 每 3 秒');
        await page.close();
    });

    test('the range choice: what is asked, drawn and refreshed', async () => {
        const { page, asked } = await openTrends(range => ({
            '5m': () => historyReply({ series: machine() }),
            '1h': () => historyReply({ range: '1h', points: 1200, series: machine() }),
            '24h': () => historyReply({ range: '24h', step: 60, points: 1440, series: machine(), day: true, busiest })
        })[range]());
        const points = () => page.locator('#timelineCanvas').getAttribute('data-points');
        const pressed = () => page.locator('#trendsRanges [aria-pressed="true"]').textContent();
        assert.deepEqual(asked.slice(-1), ['5m']);
        // range → ranges asked at the click, points drawn, summary
        const cases = [
            ['1小时', ['5m', '1h'], '1200', '1小时 • 1200 个点 • 每 3 秒'],
            ['24小时', ['5m', '24h'], '1440', '24小时 • 1440 个点 • 每 60 秒'],
            ['5分钟', ['5m'], '100', '5分钟 • 100 个点 • 每 3 秒'],
            ['24小时', ['5m', '24h'], '1440', '24小时 • 1440 个点 • 每 60 秒'],
        ];
        for (const [button, ranges, drawn, summary] of cases) {
            const before = asked.length;
            await page.locator('#trendsRanges button', { hasText: button }).click();
            assert.ok(await until(() => asked.length === before + ranges.length), button);
            assert.deepEqual(asked.slice(before).sort(), [...ranges].sort(), button);
            await page.waitForFunction(count => document.getElementById('timelineCanvas').dataset.points === count, drawn);
            assert.equal(await text(page, 'trendsSummary'), summary);
            assert.equal(await pressed(), button);
        }
        // The day: the minute's spread in the tip; the current figures every cycle, the day each minute.
        const tip = await pointAt(page, 70);
        assert.match(tip, /最忙 CPU spinner/);
        assert.match(tip, /CPU 均值 \d+\.\d% · 最高 \d+\.\d% · 最低 \d+\.\d%/);
        assert.match(tip, /^\d\d:\d\d(?!:)/);
        // The 5 minutes every cycle; the day again after its minute, the hour after 30 s.
        const askedOver = async (milliseconds, cycles) => {
            const before = asked.length;
            await page.clock.runFor(milliseconds);
            assert.ok(await until(() => asked.length >= before + cycles));
            return asked.slice(before).filter(range => range !== '5m');
        };
        assert.deepEqual(await askedOver(3000, 1), []);
        assert.deepEqual(await askedOver(57000, 20), ['24h']);
        const before = asked.length;
        await page.locator('#trendsRanges button', { hasText: '1小时' }).click();
        assert.ok(await until(() => asked.length === before + 2));
        assert.deepEqual(await askedOver(27000, 9), []);
        assert.deepEqual(await askedOver(6000, 3), ['1h']);
        await page.close();
    });
});

describe('empty, failing and narrow', () => {
    test('a fresh server\'s empty history says it is waiting; a failed reply says so and keeps the rest', async () => {
        let fail = false;
        const { page } = await openTrends(range => (fail ? { status: 500 }
            : range === '5m' && fail === null ? historyReply({ series: machine() })
            : historyReply({ points: 0 })));
        assert.equal(await text(page, 'trendsSummary'), '服务器刚启动, 暂无历史数据');
        for (const id of ['trendsCores', 'trendsInterfaces', 'trendsDisks']) {
            assert.deepEqual(await rowsOf(page, id), ['等待数据...'], id);
        }
        assert.equal(await page.locator('#timelineEmpty').isVisible(), true);
        fail = null;
        await page.evaluate(() => updateTrends());
        assert.equal(await page.locator('#timelineEmpty').isVisible(), false);
        fail = true;
        await page.evaluate(() => updateTrends());
        assert.equal(await text(page, 'trendsSummary'), '历史数据更新失败');
        assert.equal((await rowsOf(page, 'trendsCores'))[0], 'CPU 0 12.5%'); // the last figures stay
        await cycle(page);
        assert.equal(await text(page, 'cpuPercent'), snapshot().cpuPercent.toFixed(1) + '%');
        await page.close();
    });

    test('a reply that is not a history fails quietly too', async () => {
        const { page } = await openTrends(() => ({ error: 'nope' }));
        assert.equal(await text(page, 'trendsSummary'), '历史数据更新失败');
        await page.close();
    });

    describe('on a touch screen 375 px wide', () => {
        let touch;
        before(async () => {
            touch = await openBrowser({ hasTouch: true, isMobile: true });
        });
        after(async () => touch?.close());

        test('a tap shows the moment below the chart, and nothing scrolls sideways', async () => {
            const cores = Object.fromEntries(Array.from({ length: 64 }, (_, i) => [`cpu.${i}`, () => i]));
            const { page } = await openTrends(() => historyReply({
                series: machine({ ...cores, 'net.rx.a-very-long-interface-name-that-wraps': () => GB }),
                busiest: i => ({ cpu: [[i === 70 ? 'spinner-with-a-long-name' : 'systemd', 4242, 99.5]], memory: [], io: [] })
            }), { width: 375, height: 800 }, touch.context);
            assert.match(await pointAt(page, 70, 'tap'), /spinner-with-a-long-name/);
            const canvas = await page.locator('#timelineCanvas').boundingBox();
            const tip = await page.locator('#timelineTip').boundingBox();
            assert.ok(tip.y >= canvas.y + canvas.height, 'the tip sits below the chart');
            assert.ok(tip.x >= 0 && tip.x + tip.width <= 375);
            assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
            await screenshot(page, 'trends-375-tap.png');
            // A tap elsewhere lets the moment go.
            await page.touchscreen.tap(5, 5);
            assert.equal(await page.locator('#timelineTip').isVisible(), false);
            await page.close();
        });
    });
});

describe('over time', () => {
    test('stays flat over 1,000 refresh cycles, a moment pointed at', async () => {
        let round = 0;
        const { page } = await openTrends(() => {
            round++;
            return historyReply({ busiest: i => ({ cpu: [[`p${round}-${i}`, round, 1]], memory: [], io: [] }),
                                  series: machine({ cpu: i => (round + i) % 100, [`net.rx.if${round % 3}`]: () => round }) });
        });
        assert.ok(await pointAt(page, 50));
        const measure = () => pageWeight(page);
        await page.evaluate(async () => { for (let i = 0; i < 100; i++) await updateTrends(); });
        const early = await measure();
        await page.evaluate(async () => { for (let i = 0; i < 900; i++) await updateTrends(); });
        const late = await measure();
        assert.equal(await page.locator('#timelineTip').isVisible(), true);
        assert.equal(late.nodes, early.nodes);
        assert.ok(late.usedSize < early.usedSize + 512 * 1024, `heap ${early.usedSize} → ${late.usedSize}`);
        console.log(`trends, 1,000 cycles: ${early.nodes} → ${late.nodes} elements; heap ${early.usedSize} → ${late.usedSize} bytes`);
        await page.close();
    });
});

// A browser of its own: the others run on a paused clock, and these pages need real timers.
describe('with the page\'s own timers', () => {
    let live;
    before(async () => {
        live = await openBrowser();
    });
    after(async () => live?.close());

    test('measure: from load to the charts drawn from an hour of history (logged, not asserted)', async () => {
        const hour = JSON.stringify(historyReply({ range: '1h', points: 1200, series: machine(),
                                                   busiest: () => ({ cpu: [['systemd', 1, 0.5]], memory: [], io: [] }) }));
        const times = [];
        for (let run = 0; run < 5; run++) {
            const page = await live.context.newPage();
            await page.route('**/api/history*', route => route.fulfill({ status: 200, contentType: 'application/json', body: hour }));
            // Stamps the moment the timeline and the cards' first chart hold their points.
            await page.addInitScript(() => {
                window.drawnAt = {};
                new MutationObserver(() => {
                    const canvas = document.getElementById('timelineCanvas');
                    if (canvas?.dataset.points === '1200') window.drawnAt.timeline ??= performance.now();
                    if (document.querySelectorAll('#cpuChart .chart-bar').length === 15) window.drawnAt.charts ??= performance.now();
                }).observe(document, { subtree: true, childList: true, attributes: true });
            });
            await page.goto(DASHBOARD);
            await page.waitForFunction(() => window.drawnAt.timeline && window.drawnAt.charts);
            times.push(await page.evaluate(() => {
                const start = performance.now();
                drawTimeline(timeline.reply);
                return { ...window.drawnAt, redraw: performance.now() - start };
            }));
            await page.close();
        }
        const median = key => times.map(time => time[key]).sort((a, b) => a - b)[2].toFixed(1);
        console.log(`an hour (1,200 points): timeline drawn ${median('timeline')} ms after navigation start, ` +
                    `cards' charts ${median('charts')} ms, a redraw ${median('redraw')} ms (medians of 5)`);
    });

    describe('on the real server', () => {
        const name = 'velkaro-spin';
        let spin = null;
        let folder = null;
        const history = async () => (await fetch(DASHBOARD + 'api/history?range=5m')).json();
        const named = reply => reply.busiest.some(point => point.cpu.some(([program]) => program === name));

        // A busy loop under a name of its own (a shell called through a link of that name), bounded by
        // `timeout`, until the server has run a minute and its history holds the loop.
        before(async () => {
            folder = mkdtempSync(path.join(tmpdir(), 'velkaro-spin-'));
            symlinkSync('/bin/sh', path.join(folder, name));
            spin = spawn('timeout', ['120', path.join(folder, name), '-c', 'while :; do :; done'], { stdio: 'ignore' });
            let reply = await history();
            for (let waited = 0; waited < 110 && !(reply.time.length >= 20 && named(reply)); waited++) {
                await new Promise(resolve => setTimeout(resolve, 1000));
                reply = await history();
            }
            spin.kill();
            spin = null;
            assert.ok(reply.time.length >= 20, `${reply.time.length} points`);
            assert.ok(named(reply), 'the loop never showed among the busiest');
        });
        after(() => {
            spin?.kill();
            if (folder) rmSync(folder, { recursive: true, force: true });
        });

        test('a page opened after a minute shows full charts at once, and hovering the spike names the loop', async () => {
            const page = await live.context.newPage();
            await page.setViewportSize({ width: 1024, height: 900 });
            await page.goto(DASHBOARD);
            // Without the history a chart gains a bar per 3 s cycle: 15 bars within seconds came from it.
            await page.waitForFunction(() => ['cpuChart', 'memoryChart', 'diskChart'].every(chart =>
                document.querySelectorAll(`#${chart} .chart-bar`).length === 15) &&
                Number(document.getElementById('timelineCanvas').dataset.points) >= 20, null, { timeout: 5000 });
            assert.ok(await page.locator('#trendsCores .trends-core').count() > 0);
            await page.locator('#timelineCanvas').scrollIntoViewIfNeeded();
            const spike = await page.evaluate(program =>
                timeline.reply.busiest.findIndex(point => point.cpu.some(([name]) => name === program)), name);
            assert.ok(spike >= 0, 'the page\'s history holds no moment of the loop');
            const shown = await pointAt(page, spike);
            assert.match(shown, new RegExp(`最忙 CPU (.*, )?${name} \\(\\d+\\) \\d+\\.\\d%`));
            await screenshot(page, 'trends-1024-live.png');
            await page.close();
        });
    });
});
