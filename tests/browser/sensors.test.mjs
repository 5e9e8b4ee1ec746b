// The sensors card in a real browser, fed the fixture machines' /api/sensors answers: nothing and a
// single request on a machine without sensors, the hottest first, colours by each chip's limits,
// fans, the battery with its state, the suspended devices left out, failures asked again, and the six
// cards left as they were.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { openDashboard, sensorsOf, useDashboardSuite, until } from './harness.mjs';

const suite = useDashboardSuite();

const sensorCycle = page => page.evaluate(() => updateSensors());
const rows = (page, list) =>
    page.locator(`#${list} .sensor-row`).evaluateAll(elements => elements.map(row => ({
        name: row.querySelector('.sensor-name').textContent,
        value: row.querySelector('.sensor-value').textContent,
        colour: row.querySelector('.sensor-value').style.color,
        note: row.querySelector('.sensor-note')?.textContent ?? ''
    })));
// Moves the clock to the next request and waits, in real time, until its answer has been applied.
async function nextSensorRequest(page, state, ms) {
    const before = state.sensorRequests;
    await page.clock.runFor(ms);
    assert.ok(await until(() => state.sensorRequests === before + 1));
    await until(() => false, 200);
}
const sectionShown = page => page.evaluate(() => !document.getElementById('sensorsSection').hidden);
const RED = 'rgb(231, 76, 60)', ORANGE = 'rgb(243, 156, 18)', GREEN = 'rgb(39, 174, 96)', PLAIN = 'rgb(44, 62, 80)';

describe('a machine without sensors', () => {
    test('shows nothing and is asked once, not every cycle', async () => {
        const { page, state } = await openDashboard(suite.browser.context);
        await nextSensorRequest(page, state, 100);
        await page.clock.runFor(4 * 3000);
        assert.equal(await until(() => state.sensorRequests > 1, 300), false);
        assert.ok(await until(() => state.requests === 5)); // the snapshot goes on
        assert.equal(await sectionShown(page), false);
        assert.equal(await page.locator('.sensors-card').count(), 0);
        await page.close();
    });

    test('thermal zones still watched are asked about until they settle', async () => {
        const watching = sensorsOf('kvm-guest', { watching: 2 });
        const { page, state } = await openDashboard(suite.browser.context, [], undefined,
                                                    { sensorReplies: [watching, watching, sensorsOf('kvm-guest')] });
        await nextSensorRequest(page, state, 100);
        await nextSensorRequest(page, state, 3000);
        await nextSensorRequest(page, state, 3000);
        await page.clock.runFor(2 * 3000);
        assert.equal(await until(() => state.sensorRequests > 3, 300), false);
        assert.equal(await sectionShown(page), false);
        await page.close();
    });

    test('a failed answer is asked again', async () => {
        const { page, state } = await openDashboard(suite.browser.context, [], undefined,
                                                    { sensorReplies: [{ status: 500 }, sensorsOf('thinkpad-laptop')] });
        await page.clock.runFor(100 + 3000);
        assert.ok(await until(() => state.sensorRequests === 2));
        await page.waitForFunction(() => !document.getElementById('sensorsSection').hidden);
        await page.close();
    });
});

describe('the laptop', () => {
    test('temperatures hottest first, with the package, the zone no chip shows, and limits', async () => {
        const { page } = await openDashboard(suite.browser.context, [], undefined, { sensorReplies: [sensorsOf('thinkpad-laptop')] });
        await sensorCycle(page);
        assert.equal(await sectionShown(page), true);
        assert.equal(await page.locator('.sensors-card h3').textContent(), '\u{1F321}\u{FE0F} 传感器');
        assert.equal(await page.locator('#sensorPackage').textContent(), '53.0 °C');
        assert.deepEqual(await rows(page, 'sensorTemperatures'), [
            { name: 'coretemp · Package id 0', value: '53.0 °C', colour: GREEN, note: '上限 100.0 °C · 临界 100.0 °C' },
            { name: 'x86_pkg_temp · thermal_zone1', value: '53.0 °C', colour: PLAIN, note: '' },
            { name: 'coretemp · Core 0', value: '51.0 °C', colour: GREEN, note: '上限 100.0 °C · 临界 100.0 °C' },
            { name: 'coretemp · Core 1', value: '49.0 °C', colour: GREEN, note: '上限 100.0 °C · 临界 100.0 °C' },
            { name: 'acpitz · temp1', value: '48.0 °C', colour: GREEN, note: '临界 128.0 °C' },
            { name: 'thinkpad · temp1', value: '47.0 °C', colour: PLAIN, note: '' },
        ]);
        assert.deepEqual(await rows(page, 'sensorFans'),
                         [{ name: '💨 thinkpad · fan1', value: '2900 rpm', colour: PLAIN, note: '' }]);
        await page.close();
    });

    test('the battery with its charge, state, draw and time left', async () => {
        const { page } = await openDashboard(suite.browser.context, [], undefined, { sensorReplies: [sensorsOf('thinkpad-laptop')] });
        await sensorCycle(page);
        const battery = page.locator('.sensor-battery');
        assert.equal(await battery.count(), 1); // the mouse's battery is not the machine's
        assert.equal(await battery.locator('.progress-label').textContent(), '🔋 电池 BAT0');
        assert.equal(await battery.locator('.sensor-battery-state').textContent(), '81% 放电中');
        assert.equal(await battery.locator('.progress-bar').textContent(), '81%');
        assert.equal(await battery.locator('.progress-bar').evaluate(bar => bar.style.width), '81%');
        assert.equal(await battery.locator('.detail-info').textContent(), '功率 9.2 W • 剩余 4时 22分');
        await page.close();
    });

    // state → shown words, and the mains sign
    const states = [
        ['charging', true, '🔌 电池 BAT0', '81% 充电中'],
        ['full', true, '🔌 电池 BAT0', '81% 已充满'],
        ['notCharging', true, '🔌 电池 BAT0', '81% 未充电'],
        ['unknown', null, '🔋 电池 BAT0', '81% 状态未知'],
    ];
    for (const [state, acOnline, label, words] of states) {
        test(`battery ${state}`, async () => {
            const laptop = sensorsOf('thinkpad-laptop');
            const answer = { ...laptop, acOnline, batteries: [{ ...laptop.batteries[0], state, secondsLeft: undefined }] };
            const { page } = await openDashboard(suite.browser.context, [], undefined, { sensorReplies: [answer] });
            await sensorCycle(page);
            assert.equal(await page.locator('.sensor-battery .progress-label').textContent(), label);
            assert.equal(await page.locator('.sensor-battery-state').textContent(), words);
            await page.close();
        });
    }
});

describe('colours by the chip\'s own limits', () => {
    // celsius, max, crit → colour
    const cases = [
        [60, 90, 100, GREEN], [80, 90, 100, ORANGE], [90, 90, 100, RED], [99, undefined, 100, ORANGE],
        [100, undefined, 100, RED], [85, 80, undefined, RED], [69, 80, undefined, GREEN], [120, undefined, undefined, PLAIN],
    ];
    for (const [celsius, maxCelsius, critCelsius, colour] of cases) {
        test(`${celsius} °C with max ${maxCelsius} and crit ${critCelsius}`, async () => {
            const answer = sensorsOf('kvm-guest', {
                temperatures: [{ chip: 'c', name: 'chip', label: 'x', celsius, maxCelsius, critCelsius }]
            });
            const { page } = await openDashboard(suite.browser.context, [], undefined, { sensorReplies: [answer] });
            await sensorCycle(page);
            assert.equal((await rows(page, 'sensorTemperatures'))[0].colour, colour);
            await page.close();
        });
    }
});

describe('the server and the desktop', () => {
    test('a stopped fan below its minimum is red; both packages, the hotter one headlined', async () => {
        const { page } = await openDashboard(suite.browser.context, [], undefined, { sensorReplies: [sensorsOf('ipmi-server')] });
        await sensorCycle(page);
        assert.deepEqual((await rows(page, 'sensorFans')).map(fan => [fan.name, fan.value, fan.colour, fan.note]), [
            ['💨 nct6779 · fan1', '1250 rpm', GREEN, '最低 300 rpm'],
            ['💨 nct6779 · fan2', '0 rpm', RED, '最低 300 rpm'],
            ['💨 nct6779 · fan3', '1180 rpm', GREEN, '最低 300 rpm'],
        ]);
        assert.equal(await page.locator('#sensorPackage').textContent(), '66.0 °C');
        assert.equal(await page.locator('.sensor-battery').count(), 0);
        await page.close();
    });

    test('the suspended GPU and disk are not shown', async () => {
        const { page } = await openDashboard(suite.browser.context, [], undefined, { sensorReplies: [sensorsOf('gaming-desktop')] });
        await sensorCycle(page);
        const names = (await rows(page, 'sensorTemperatures')).map(row => row.name);
        assert.deepEqual(names, ['k10temp · Tctl', 'k10temp · Tccd1', 'nvme · Composite']);
        assert.equal(await page.locator('#sensorFans').count(), 0);
        await page.close();
    });

    test('markup in a chip\'s words is shown literally', async () => {
        const answer = sensorsOf('kvm-guest', {
            temperatures: [{ chip: 'c', name: '<img src=x onerror=alert(1)>', label: '<b>hot</b>', celsius: 40 }]
        });
        const { page } = await openDashboard(suite.browser.context, [], undefined, { sensorReplies: [answer] });
        await sensorCycle(page);
        assert.equal((await rows(page, 'sensorTemperatures'))[0].name, '<img src=x onerror=alert(1)> · <b>hot</b>');
        assert.equal(await page.locator('.sensors-card img, .sensors-card b').count(), 0);
        await page.close();
    });
});

describe('the six cards', () => {
    test('stay as they were, the sensors card in its own section below them', async () => {
        const { page } = await openDashboard(suite.browser.context, [], undefined, { sensorReplies: [sensorsOf('thinkpad-laptop')] });
        await sensorCycle(page);
        assert.equal(await page.locator('.stats-grid > .stat-card').count(), 6);
        assert.equal(await page.locator('.stats-grid .sensors-card').count(), 0);
        const order = await page.evaluate(() => {
            const grid = document.querySelector('.stats-grid');
            const section = document.getElementById('sensorsSection');
            return grid.compareDocumentPosition(section) & Node.DOCUMENT_POSITION_FOLLOWING;
        });
        assert.ok(order);
        // As wide as one of the six at 1024 px: the section keeps their grid.
        const widths = await page.evaluate(() => [document.querySelector('.stats-grid .stat-card').offsetWidth,
                                                  document.querySelector('.sensors-card').offsetWidth]);
        assert.equal(widths[1], widths[0]);
        await page.close();
    });
});
