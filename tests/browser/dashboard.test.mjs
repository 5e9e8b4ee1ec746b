// The dashboard in a real browser: the page's fixed texts, then the script's timers, bars, details,
// history, charts, partitions, formatters and the failure path.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { cycle, openDashboard, snapshot, useDashboardSuite, text, until } from './harness.mjs';

const suite = useDashboardSuite();

describe('page texts', () => {
    const codePoints = value => [...value].map(character => character.codePointAt(0).toString(16));
    // what → selector, texts in document order, and whether only the element's leading text counts.
    // Signs are written as escapes: a lost variation selector (U+FE0F) or a look-alike emoji would not
    // stand out in the literal character.
    const texts = [
        ['page heading', '.header h1', ['\u{1F5A5}\u{FE0F} Velkaro']],
        ['subtitle', '.header .subtitle', ['实时监控 \u2022 智能分析']],
        ['update line', '.update-info', ['\u{1F504} 每 3秒 自动更新 \u2022 最后: --']],
        ['card headings', '.stat-card h3',
         ['\u{1F680} CPU性能', '\u{1F4BE} 内存分析', '\u{1F4BD} 磁盘监控', '\u2699\uFE0F 系统概览', '\u{1F310} 网络流量',
          '\u{1F5C2}\uFE0F 磁盘分区']],
        ['bar labels', '.progress-label', ['使用率', '使用率', 'C盘使用率']],
        ['detail icons', '.detail-item .icon',
         ['\u2699\uFE0F', '\u{1F4CA}', '\u{1F4E6}', '\u{1F4BE}', '\u{1F4E6}', '\u{1F4BD}']],
        ['detail labels', '.detail-item .icon + span', ['核心数: ', '频率: ', '已用: ', '总内存: ', '已用: ', '总空间: '], true],
        ['tile captions', '.info-item .label', ['操作系统', '运行时间', '进程数', '线程数']],
        ['network captions', '.stat-item strong',
         ['\u{1F4E4} 发送', '\u{1F4E5} 接收', '\u{1F4E6} 发送包', '\u{1F4E6} 接收包', '\u{1F517} 连接数']],
        ['partition placeholder', '#diskPartitions .partition-card', ['正在加载分区信息...']],
        ['footer', '.footer', ['\u{1F680} Velkaro工具(图形版) v1.0']],
    ];

    test('document settings, headings, captions and signs, code point for code point', async () => {
        const { page } = await openDashboard(suite.browser.context);
        const settings = await page.evaluate(() => ({
            title: document.title,
            lang: document.documentElement.lang,
            charset: document.querySelector('meta[charset]')?.getAttribute('charset'),
            viewport: document.querySelector('meta[name="viewport"]')?.content
        }));
        assert.deepEqual(settings, {
            title: 'Velkaro工具', lang: 'zh-CN', charset: 'UTF-8',
            viewport: 'width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no'
        });
        for (const [what, selector, expected, leadingOnly = false] of texts) {
            const shown = await page.locator(selector).evaluateAll(
                (elements, leading) =>
                    elements.map(element => (leading ? element.firstChild.nodeValue : element.textContent)),
                leadingOnly);
            assert.deepEqual(shown.map(codePoints), expected.map(codePoints), `${what}: ${JSON.stringify(shown)}`);
        }
        await page.close();
    });

    test('the seconds in the update line are the period of the refresh timer', async () => {
        const { page } = await openDashboard(suite.browser.context);
        const seconds = Number((await page.locator('.update-info strong').textContent()).match(/^(\d+)秒$/)?.[1]);
        assert.ok(seconds > 0);
        // Stamp each snapshot request with the page's own clock, read inside the timer's callback.
        const start = await page.evaluate(() => {
            window.requestTimes = [];
            const original = window.fetch;
            window.fetch = (...args) => {
                if (String(args[0]).startsWith('/api/stats')) window.requestTimes.push(Date.now());
                return original(...args);
            };
            return Date.now(); // the clock stands still, so this is the script's start
        });
        await page.clock.runFor(3 * seconds * 1000 + 500);
        const times = (await page.evaluate(() => window.requestTimes)).map(time => time - start);
        const period = seconds * 1000;
        assert.deepEqual(times, [100, period, 2 * period, 3 * period]);
        await page.close();
    });
});

describe('timers', () => {
    test('first cycle after 100 ms, then every 3 s from the script start', async () => {
        const { page, state } = await openDashboard(suite.browser.context);
        await page.clock.runFor(99);
        assert.equal(await until(() => state.requests > 0, 300), false);
        await page.clock.runFor(1);
        assert.ok(await until(() => state.requests === 1));
        await page.clock.runFor(2899);
        assert.equal(await until(() => state.requests > 1, 300), false);
        await page.clock.runFor(1); // 3000 ms after the script started, not after the first cycle
        assert.ok(await until(() => state.requests === 2));
        await page.clock.runFor(3000);
        assert.ok(await until(() => state.requests === 3));
        await page.close();
    });

    // One timer drives every section (refresh.js): each is asked once a tick, and one whose answers fail
    // (the process table), one whose request never answers (the sensors) and one whose refresh throws
    // leave the others on their cycle.
    test('one tick asks every section once; a failing, hung or throwing section holds up none', async () => {
        const asked = { processes: 0, history: 0, sensors: 0 };
        const beforeLoad = async page => {
            await page.route('**/api/processes*', route => {
                asked.processes++;
                return route.fulfill({ status: 500, body: '' });
            });
            await page.route('**/api/history*', route => {
                asked.history++;
                return route.fulfill({ status: 200, contentType: 'application/json',
                                       body: JSON.stringify({ range: '5m', step: 3, time: [], series: {}, kinds: {}, busiest: [] }) });
            });
        };
        const hung = new Promise(() => {});
        const { page, state } = await openDashboard(suite.browser.context, [], undefined, { beforeLoad });
        // From the opening round on, no sensors answer ever comes.
        await page.route('**/api/sensors', () => { asked.sensors++; return hung; });
        const counts = () => [state.requests, asked.processes, asked.history, state.sensorRequests + asked.sensors];
        await page.clock.runFor(100);
        assert.ok(await until(() => state.requests === 1 && asked.processes === 1 && asked.sensors === 1));
        assert.equal(await page.evaluate(() => refreshCycle.sections.map(section => section.name).join()),
                     'Stats,Processes,Sensors,Trends');
        const opened = counts();
        await page.evaluate(() => {
            window.counted = 0;
            registerRefresh('Broken', () => { throw new Error('a section that throws'); });
            registerRefresh('Counted', () => { window.counted++; });
        });
        for (let tick = 1; tick <= 3; tick++) {
            await page.clock.runFor(3000);
            const expected = opened.map(count => count + tick);
            assert.ok(await until(() => counts().join() === expected.join()), `tick ${tick}: ${counts()} for ${expected}`);
            await until(() => false, 200); // and no second request within the tick
            assert.deepEqual(counts(), expected, `tick ${tick}`);
            assert.equal(await page.evaluate(() => window.counted), 1 + tick);
        }
        assert.equal(await text(page, 'processSummary'), '进程信息更新失败');
        assert.match(await text(page, 'lastUpdate'), /\d{1,2}:\d{2}:\d{2}/);
        await page.close();
    });

    test('resizing before the first cycle shows the waiting placeholder in every chart', async () => {
        const { page } = await openDashboard(suite.browser.context);
        await page.setViewportSize({ width: 900, height: 700 });
        await page.waitForFunction(() => document.getElementById('diskChart').textContent === '等待数据...');
        for (const chart of ['cpuChart', 'memoryChart', 'diskChart']) assert.equal(await text(page, chart), '等待数据...');
        await page.close();
    });

    test('a page whose script cannot load keeps its placeholders', async () => {
        const page = await suite.browser.context.newPage();
        await page.route('**/script.js', route => route.fulfill({ status: 404, body: '' }));
        await page.goto('http://127.0.0.1:8888/');
        assert.equal(await text(page, 'lastUpdate'), '--');
        assert.equal(await text(page, 'cpuBar'), '0%');
        assert.equal(await text(page, 'platform'), '-');
        assert.equal(await text(page, 'diskPartitions'), '正在加载分区信息...');
        await page.close();
    });
});

describe('progress bars', () => {
    const cases = [
        [0, '0.0%', '0%', '0.0%', 'linear-gradient(90deg, rgb(46, 204, 113), rgb(39, 174, 96))'],
        [50, '50.0%', '50%', '50.0%', 'linear-gradient(90deg, rgb(46, 204, 113), rgb(39, 174, 96))'],
        [50.1, '50.1%', '50.1%', '50.1%', 'linear-gradient(90deg, rgb(241, 196, 15), rgb(243, 156, 18))'],
        [70, '70.0%', '70%', '70.0%', 'linear-gradient(90deg, rgb(241, 196, 15), rgb(243, 156, 18))'],
        [90, '90.0%', '90%', '90.0%', 'linear-gradient(90deg, rgb(243, 156, 18), rgb(230, 126, 34))'],
        [90.1, '90.1%', '90.1%', '90.1%', 'linear-gradient(90deg, rgb(231, 76, 60), rgb(192, 57, 43))'],
        [100.4, '100.4%', '100%', '100.0%', 'linear-gradient(90deg, rgb(231, 76, 60), rgb(192, 57, 43))'],
    ];
    for (const [value, percentText, width, barText, background] of cases) {
        test(`percent ${value}`, async () => {
            const { page } = await openDashboard(suite.browser.context, [snapshot({ memoryPercent: value })]);
            await cycle(page);
            assert.equal(await text(page, 'memoryPercent'), percentText);
            const bar = page.locator('#memoryBar');
            assert.equal(await bar.evaluate(element => element.style.width), width);
            assert.equal(await bar.textContent(), barText);
            assert.equal(await bar.evaluate(element => element.style.background), background);
            await page.close();
        });
    }

    test('a bar at 0 % is 40 px wide and shows its text', async () => {
        const { page } = await openDashboard(suite.browser.context);
        const box = await page.locator('#cpuBar').boundingBox();
        assert.equal(box.width, 40);
        assert.equal(await text(page, 'cpuBar'), '0%');
        await page.close();
    });
});

describe('details and overview', () => {
    test('a full snapshot fills every value, with locale digit grouping', async () => {
        const { page } = await openDashboard(suite.browser.context);
        await cycle(page);
        const expected = {
            cpuCores: '8 核心', cpuFrequency: '2.9 GHz', memoryUsed: '6.5 GB', memoryTotal: '15.9 GB',
            diskUsed: '279.4 GB', diskTotal: '447 GB',
            platform: 'Microsoft Windows 11 Pro 10.0.22631.4317 Build 22631.4317', uptime: '1天 1时 1分',
            processCount: '1,234,567', threadCount: '4,321', bytesSent: '1.5 KB', bytesRecv: '1 MB',
            packetsSent: '123,456', packetsRecv: '7,890,123', connections: '88'
        };
        for (const [id, value] of Object.entries(expected)) assert.equal(await text(page, id), value, id);
        assert.match(await text(page, 'lastUpdate'), /\d{1,2}:\d{2}:\d{2}/);
        await page.close();
    });

    test('zero, null or missing details leave their elements alone', async () => {
        const empty = snapshot({ cpuCores: 0, cpuFrequency: 0, memoryTotal: 0, memoryUsed: null, diskTotal: 0,
                                 networkStats: null });
        delete empty.diskUsed;
        const { page } = await openDashboard(suite.browser.context, [empty, snapshot(), empty]);
        await cycle(page);
        for (const id of ['cpuCores', 'cpuFrequency', 'memoryTotal', 'memoryUsed', 'diskTotal', 'diskUsed', 'bytesSent',
                          'connections'])
            assert.equal(await text(page, id), '-', id);
        await cycle(page);
        await cycle(page);
        assert.equal(await text(page, 'cpuFrequency'), '2.9 GHz'); // kept from the previous snapshot
        assert.equal(await text(page, 'connections'), '88');
        await page.close();
    });
});

describe('history and charts', () => {
    const heights = (page, chart = 'cpuChart') =>
        page.locator(`#${chart} .chart-bar`).evaluateAll(bars => bars.map(bar => bar.style.height));

    test('after 16 cycles each series holds the latest 15 values, oldest first', async () => {
        // A distinct value per cycle and per series, all between the 5 % floor and 100: a wrong order, the
        // wrong sample dropped or two series swapped each change the heights.
        const series = {
            cpuChart: Array.from({ length: 16 }, (_, i) => 10 + 5 * i),
            memoryChart: Array.from({ length: 16 }, (_, i) => 90 - 5 * i),
            diskChart: Array.from({ length: 16 }, (_, i) => 6 + i)
        };
        const replies = series.cpuChart.map((cpu, i) =>
            snapshot({ cpuPercent: cpu, memoryPercent: series.memoryChart[i], diskPercent: series.diskChart[i] }));
        const { page } = await openDashboard(suite.browser.context, replies);
        for (let i = 0; i < 16; i++) await cycle(page);
        for (const [chart, values] of Object.entries(series)) {
            assert.deepEqual(await heights(page, chart), values.slice(1).map(value => value + '%'), chart);
        }
        await page.close();
    });

    test('a value over 100 scales the whole chart against it', async () => {
        const { page } = await openDashboard(suite.browser.context, [snapshot({ cpuPercent: 0 }), snapshot({ cpuPercent: 60 }),
                                                               snapshot({ cpuPercent: 120 })]);
        await cycle(page);
        assert.deepEqual(await heights(page), ['5%']);
        await cycle(page);
        await cycle(page);
        assert.deepEqual(await heights(page), ['5%', '50%', '100%']);
        await page.close();
    });
});

describe('partitions', () => {
    const cards = page => page.locator('#diskPartitions .partition-card').allTextContents();

    test('two cards below 768 px, all from 768 px', async () => {
        for (const [width, count] of [[767, 2], [768, 4]]) {
            const { page } = await openDashboard(suite.browser.context, [], { width, height: 900 });
            await cycle(page);
            assert.equal((await cards(page)).length, count, `width ${width}`);
            await page.close();
        }
    });

    test('a card holds its six lines with the band colour', async () => {
        const { page } = await openDashboard(suite.browser.context);
        await cycle(page);
        const card = page.locator('#diskPartitions .partition-card').nth(1);
        assert.equal(await card.innerText(), '📁 D:\nD:\n总空间: 931.3 GB\n已使用: 791.6 GB\n可用空间: 139.7 GB\n使用率: 85.0%');
        const colours = await page.locator('#diskPartitions .partition-card strong:last-child')
            .evaluateAll(items => items.map(item => item.style.color));
        assert.deepEqual(colours, ['rgb(243, 156, 18)', 'rgb(231, 76, 60)', 'rgb(39, 174, 96)', 'rgb(243, 156, 18)']);
        await page.close();
    });

    test('usage colour bands: green up to 60, orange up to 80, red above', async () => {
        const [green, orange, red] = ['rgb(39, 174, 96)', 'rgb(243, 156, 18)', 'rgb(231, 76, 60)'];
        // usedPercent → shown text, colour; the bounds themselves belong to the band below.
        const bands = [
            [0, '0.0%', green], [59.9, '59.9%', green], [60, '60.0%', green], [60.1, '60.1%', orange],
            [79.9, '79.9%', orange], [80, '80.0%', orange], [80.1, '80.1%', red], [100, '100.0%', red],
        ];
        const partitions = bands.map(([usedPercent], i) => ({
            device: `/dev/sd${i}`, mountpoint: `/mnt/${i}`, fstype: 'ext4', total: 1000, used: usedPercent * 10,
            free: 1000 - usedPercent * 10, usedPercent
        }));
        const { page } = await openDashboard(suite.browser.context, [snapshot({ diskPartitions: partitions })]);
        await cycle(page);
        const shown = await page.locator('#diskPartitions .partition-card strong:last-child')
            .evaluateAll(items => items.map(item => [item.textContent, item.style.color]));
        assert.deepEqual(shown, bands.map(([, percentText, colour]) => [percentText, colour]));
        await page.close();
    });

    test('a resize keeps the cards; the next cycle shows as many as the new width allows', async () => {
        const { page } = await openDashboard(suite.browser.context); // 1024 px: all four cards
        await cycle(page);
        await page.evaluate(() => {
            window.cardsBefore = [...document.querySelectorAll('#diskPartitions .partition-card')];
            window.chartBarBefore = document.querySelector('#cpuChart .chart-bar');
        });
        const sameCards = () => page.evaluate(() => {
            const now = [...document.querySelectorAll('#diskPartitions .partition-card')];
            return now.length === window.cardsBefore.length && now.every((card, i) => card === window.cardsBefore[i]);
        });
        await page.setViewportSize({ width: 700, height: 800 });
        // The resize handler redraws the charts: once the old chart bar is gone, the event has been handled.
        await page.waitForFunction(() => !window.chartBarBefore.isConnected);
        assert.equal(await sameCards(), true);
        assert.equal((await cards(page)).length, 4);
        await cycle(page);
        assert.equal((await cards(page)).length, 2);
        await page.close();
    });

    test('null and empty lists show the one empty card', async () => {
        for (const list of [null, []]) {
            const { page } = await openDashboard(suite.browser.context, [snapshot({ diskPartitions: list })]);
            await cycle(page);
            assert.deepEqual(await cards(page), ['暂无分区信息']);
            await page.close();
        }
    });

    test('markup in a mount point or device is shown literally', async () => {
        const hostile = '<img src=x onerror=alert(1)>&';
        const { page } = await openDashboard(suite.browser.context, [snapshot({
            diskPartitions: [{ device: hostile, mountpoint: hostile, fstype: 'x', total: 1, used: 0, free: 1, usedPercent: 0 }]
        })]);
        let dialogs = 0;
        page.on('dialog', dialog => { dialogs++; return dialog.dismiss(); });
        await cycle(page);
        assert.equal(await page.locator('#diskPartitions img').count(), 0);
        assert.match((await cards(page))[0], /^📁 <img src=x onerror=alert\(1\)>&<img src=x onerror=alert\(1\)>&/);
        assert.equal(dialogs, 0);
        await page.close();
    });
});

describe('failure', () => {
    test('a 500 reply changes only the update line and appends no history', async () => {
        const { page, state } = await openDashboard(suite.browser.context, [snapshot(), { status: 500, body: 'Failed' }]);
        await cycle(page);
        const before = await page.locator('.stats-grid').innerHTML();
        await cycle(page);
        assert.equal(await text(page, 'lastUpdate'), '更新失败');
        assert.equal(await page.locator('.stats-grid').innerHTML(), before);
        assert.equal(await page.locator('#cpuChart .chart-bar').count(), 1);
        assert.ok(state.errors.some(error => error.startsWith('Error:') && error.includes('网络响应不正常')), state.errors.join());
        await page.close();
    });

    test('a body that is not JSON takes the same path', async () => {
        const { page, state } = await openDashboard(suite.browser.context, [{ status: 200, body: 'not json' }]);
        await cycle(page);
        assert.equal(await text(page, 'lastUpdate'), '更新失败');
        assert.equal(state.errors.length, 1);
        await page.close();
    });
});

describe('formatters', () => {
    const cases = [
        ['formatBytes', 0, '0 B'], ['formatBytes', 1023, '1023 B'], ['formatBytes', 1024, '1 KB'],
        ['formatBytes', 1536, '1.5 KB'], ['formatBytes', 1048575, '1024 KB'], ['formatBytes', 1048576, '1 MB'],
        ['formatBytes', 1024 ** 4, '1 TB'], ['formatBytes', 1024 ** 5, '1024 TB'], ['formatBytes', 3 * 1024 ** 6, '3145728 TB'],
        ['formatUptime', 0, '0分钟'], ['formatUptime', 59, '0分钟'], ['formatUptime', 3599, '59分钟'],
        ['formatUptime', 3600, '1时 0分'], ['formatUptime', 3700, '1时 1分'], ['formatUptime', 86400, '1天 0时 0分'],
        ['formatUptime', 90061, '1天 1时 1分'],
        ['formatFrequency', 800, '800 MHz'], ['formatFrequency', 999.6, '1000 MHz'], ['formatFrequency', 1000, '1.0 GHz'],
        ['formatFrequency', 2904, '2.9 GHz'], ['formatFrequency', 3000, '3.0 GHz'],
    ];
    test('examples', async () => {
        const { page } = await openDashboard(suite.browser.context);
        for (const [name, input, output] of cases) {
            assert.equal(await page.evaluate(([f, x]) => window[f](x), [name, input]), output, `${name}(${input})`);
        }
        await page.close();
    });
});

describe('charts from the history', () => {
    test('at open the three charts show the last 15 points of the history, then go on as before', async () => {
        const points = 20;
        const start = new Date('2024-05-01T13:58:00').getTime();
        const history = {
            range: '5m', step: 3,
            time: Array.from({ length: points }, (_, i) => start + 3000 * i),
            series: {
                cpu: Array.from({ length: points }, (_, i) => 10 + i),
                'memory.percent': Array.from({ length: points }, (_, i) => 80 - i),
                'disk.system': Array.from({ length: points }, (_, i) => (i === 3 ? null : 40))
            },
            busiest: []
        };
        const beforeLoad = page => page.route('**/api/history*', route =>
            route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(history) }));
        const { page } = await openDashboard(suite.browser.context, [snapshot({ cpuPercent: 99, memoryPercent: 1, diskPercent: 41 })],
                                             undefined, { beforeLoad });
        const heights = chart => page.locator(`#${chart} .chart-bar`).evaluateAll(bars => bars.map(bar => bar.style.height));
        await page.waitForFunction(() => document.querySelectorAll('#cpuChart .chart-bar').length === 15);
        assert.deepEqual(await heights('cpuChart'), Array.from({ length: 15 }, (_, i) => 15 + i + '%'));
        assert.deepEqual(await heights('memoryChart'), Array.from({ length: 15 }, (_, i) => 75 - i + '%'));
        await cycle(page);
        assert.deepEqual((await heights('cpuChart')).slice(-2), ['29%', '99%']);
        assert.equal((await heights('cpuChart')).length, 15);
        await page.close();
    });
});
