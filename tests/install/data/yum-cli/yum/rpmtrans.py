class SimpleCliCallBack(object):
    def __init__(self):
        self.action = {'u': 'Updating', 'i': 'Installing', 'e': 'Erasing'}
