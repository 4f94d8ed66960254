#!/usr/bin/python3
"""A Modbus TCP server of Debian's python3-pymodbus holding one TQ38 module's
registers at one unit id, for tq38ctl's gateway tests.

Listens on 127.0.0.1 at a free port and prints modbus-tcp://127.0.0.1:PORT
once it takes connections; ends when its standard input ends. Registers:
0 the inputs mask, 1 the station address, 3 the baud code (5: 9600),
0x28-0x2B the inputs, 0x3C-0x41 the relays; other units get exception 0B.

  --unit N      the unit id the module answers (default 1)
  --inputs M    the inputs as a mask (default 0)
  --stale       every answer carries the transaction id before the request's,
                as a late answer to an earlier request does
"""
import argparse
import asyncio
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server.async_io import ModbusTcpServer


def stale(response):
    response.transaction_id = (response.transaction_id - 1) & 0xFFFF
    return response, False


async def serve(args):
    registers = [0] * 0x42
    registers[0] = args.inputs
    registers[1] = args.unit
    registers[3] = 5
    for n in range(4):
        registers[0x28 + n] = (args.inputs >> n) & 1
    module = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, registers), zero_mode=True)
    context = ModbusServerContext(slaves={args.unit: module}, single=False)
    server = ModbusTcpServer(context, address=("127.0.0.1", 0), allow_reuse_address=True,
                             response_manipulator=stale if args.stale else None)
    task = asyncio.create_task(server.serve_forever())
    await server.serving
    print(f"modbus-tcp://127.0.0.1:{server.server.sockets[0].getsockname()[1]}", flush=True)
    await asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)
    await server.shutdown()
    task.cancel()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--unit", type=int, default=1)
    parser.add_argument("--inputs", type=int, default=0)
    parser.add_argument("--stale", action="store_true")
    asyncio.run(serve(parser.parse_args()))


if __name__ == "__main__":
    main()
