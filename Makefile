# Two entry points for a new user: `make run` and `make test`. Both set the machine up first.
BUILD ?= build

.PHONY: setup build run test bench format

setup:
	bash scripts/setup

build: setup
	bash scripts/build

run: build
	bash scripts/run

test: build
	bash scripts/test

bench: build
	bash scripts/bench

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i
